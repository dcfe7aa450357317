// The plug-in wrapper and host classes of the framework include this header for the
// version-2 plug-in interface. It forwards to the free FST headers (Debian's fst-dev).
#pragma once

#ifndef FST2VST
 #define FST2VST 1
#endif

// FST declares the speaker arrangement with a flexible array of speakers, while the framework
// sizes it as a structure holding 8 of them and writes up to 8 entries into an allocation of
// sizeof (VstSpeakerArrangement). We keep FST's definition under another name and give the
// framework a layout-identical structure with the fixed array.
#define VstSpeakerArrangement LrxFstFlexibleSpeakerArrangement

// FST's pin properties end with the 8-byte short label, but the framework writes a short label
// of 8 characters plus its NUL there, and hosts pass the full structure with its reserved tail.
#define VstPinProperties LrxFstShortPinProperties

// FST does not know the numbers of some opcodes and flags: it gives them placeholder values
// (100000 and up, or 0 for flags), so a real host asking for the tail size or the MIDI channel
// counts, or reading the stereo flag of an output pin, would get no answer. Those names are
// moved aside here and declared below with the numbers hosts use.
#define effKeysRequired LrxFstUnknown_effKeysRequired
#define effGetNumMidiInputChannels LrxFstUnknown_effGetNumMidiInputChannels
#define effGetNumMidiOutputChannels LrxFstUnknown_effGetNumMidiOutputChannels
#define effSetBypass LrxFstUnknown_effSetBypass
#define effGetTailSize LrxFstUnknown_effGetTailSize
#define effIdle LrxFstUnknown_effIdle
#define effConnectInput LrxFstUnknown_effConnectInput
#define effConnectOutput LrxFstUnknown_effConnectOutput
#define effEditTop LrxFstUnknown_effEditTop
#define effBeginSetProgram LrxFstUnknown_effBeginSetProgram
#define effEndSetProgram LrxFstUnknown_effEndSetProgram
#define audioMasterIdle LrxFstUnknown_audioMasterIdle
#define audioMasterPinConnected LrxFstUnknown_audioMasterPinConnected
#define audioMasterSetTime LrxFstUnknown_audioMasterSetTime
#define audioMasterGetNumAutomatableParameters LrxFstUnknown_audioMasterGetNumAutomatableParameters
#define audioMasterGetParameterQuantization LrxFstUnknown_audioMasterGetParameterQuantization
#define audioMasterIOChanged LrxFstUnknown_audioMasterIOChanged
#define audioMasterNeedIdle LrxFstUnknown_audioMasterNeedIdle
#define audioMasterGetInputLatency LrxFstUnknown_audioMasterGetInputLatency
#define audioMasterGetOutputLatency LrxFstUnknown_audioMasterGetOutputLatency
#define audioMasterGetPreviousPlug LrxFstUnknown_audioMasterGetPreviousPlug
#define audioMasterGetNextPlug LrxFstUnknown_audioMasterGetNextPlug
#define audioMasterWillReplaceOrAccumulate LrxFstUnknown_audioMasterWillReplaceOrAccumulate
#define audioMasterGetAutomationState LrxFstUnknown_audioMasterGetAutomationState
#define audioMasterOfflineStart LrxFstUnknown_audioMasterOfflineStart
#define audioMasterOfflineRead LrxFstUnknown_audioMasterOfflineRead
#define audioMasterOfflineWrite LrxFstUnknown_audioMasterOfflineWrite
#define audioMasterOfflineGetCurrentPass LrxFstUnknown_audioMasterOfflineGetCurrentPass
#define audioMasterOfflineGetCurrentMetaPass LrxFstUnknown_audioMasterOfflineGetCurrentMetaPass
#define audioMasterSetOutputSampleRate LrxFstUnknown_audioMasterSetOutputSampleRate
#define audioMasterGetOutputSpeakerArrangement LrxFstUnknown_audioMasterGetOutputSpeakerArrangement
#define audioMasterVendorSpecific LrxFstUnknown_audioMasterVendorSpecific
#define audioMasterSetIcon LrxFstUnknown_audioMasterSetIcon
#define audioMasterGetLanguage LrxFstUnknown_audioMasterGetLanguage
#define audioMasterOpenWindow LrxFstUnknown_audioMasterOpenWindow
#define audioMasterCloseWindow LrxFstUnknown_audioMasterCloseWindow
#define audioMasterGetDirectory LrxFstUnknown_audioMasterGetDirectory
#define audioMasterUpdateDisplay LrxFstUnknown_audioMasterUpdateDisplay
#define kVstPinIsActive LrxFstUnknown_kVstPinIsActive
#define kVstPinUseSpeaker LrxFstUnknown_kVstPinUseSpeaker
#define kVstPinIsStereo LrxFstUnknown_kVstPinIsStereo

// FST's time information guesses the fields after the time signature; hosts fill the
// 88-byte layout below, with the frame rate and offset before the clock and the flags.
#define VstTimeInfo LrxFstTimeInfo
#define kVstSmpte24fps LrxFstUnknown_kVstSmpte24fps
#define kVstSmpte25fps LrxFstUnknown_kVstSmpte25fps
#define kVstSmpte2997fps LrxFstUnknown_kVstSmpte2997fps
#define kVstSmpte30fps LrxFstUnknown_kVstSmpte30fps
#define kVstSmpte2997dfps LrxFstUnknown_kVstSmpte2997dfps
#define kVstSmpte30dfps LrxFstUnknown_kVstSmpte30dfps
#define kVstSmpteFilm16mm LrxFstUnknown_kVstSmpteFilm16mm
#define kVstSmpteFilm35mm LrxFstUnknown_kVstSmpteFilm35mm
#define kVstSmpte239fps LrxFstUnknown_kVstSmpte239fps
#define kVstSmpte249fps LrxFstUnknown_kVstSmpte249fps
#define kVstSmpte599fps LrxFstUnknown_kVstSmpte599fps
#define kVstSmpte60fps LrxFstUnknown_kVstSmpte60fps
#define kVstAutomationReading LrxFstUnknown_kVstAutomationReading
#define kVstAutomationWriting LrxFstUnknown_kVstAutomationWriting

#include <fst.h>

#undef VstTimeInfo
#undef kVstSmpte24fps
#undef kVstSmpte25fps
#undef kVstSmpte2997fps
#undef kVstSmpte30fps
#undef kVstSmpte2997dfps
#undef kVstSmpte30dfps
#undef kVstSmpteFilm16mm
#undef kVstSmpteFilm35mm
#undef kVstSmpte239fps
#undef kVstSmpte249fps
#undef kVstSmpte599fps
#undef kVstSmpte60fps
#undef kVstAutomationReading
#undef kVstAutomationWriting

#undef VstSpeakerArrangement
#undef VstPinProperties
#undef effKeysRequired
#undef effGetNumMidiInputChannels
#undef effGetNumMidiOutputChannels
#undef effSetBypass
#undef effGetTailSize
#undef effIdle
#undef effConnectInput
#undef effConnectOutput
#undef effEditTop
#undef effBeginSetProgram
#undef effEndSetProgram
#undef audioMasterIdle
#undef audioMasterPinConnected
#undef audioMasterSetTime
#undef audioMasterGetNumAutomatableParameters
#undef audioMasterGetParameterQuantization
#undef audioMasterIOChanged
#undef audioMasterNeedIdle
#undef audioMasterGetInputLatency
#undef audioMasterGetOutputLatency
#undef audioMasterGetPreviousPlug
#undef audioMasterGetNextPlug
#undef audioMasterWillReplaceOrAccumulate
#undef audioMasterGetAutomationState
#undef audioMasterOfflineStart
#undef audioMasterOfflineRead
#undef audioMasterOfflineWrite
#undef audioMasterOfflineGetCurrentPass
#undef audioMasterOfflineGetCurrentMetaPass
#undef audioMasterSetOutputSampleRate
#undef audioMasterGetOutputSpeakerArrangement
#undef audioMasterVendorSpecific
#undef audioMasterSetIcon
#undef audioMasterGetLanguage
#undef audioMasterOpenWindow
#undef audioMasterCloseWindow
#undef audioMasterGetDirectory
#undef audioMasterUpdateDisplay
#undef kVstPinIsActive
#undef kVstPinUseSpeaker
#undef kVstPinIsStereo

// The opcode numbers FST leaves open, with the values hosts send and expect.
constexpr t_fstPluginOpcode effEditTop = static_cast<t_fstPluginOpcode> (20);
constexpr t_fstPluginOpcode effConnectInput = static_cast<t_fstPluginOpcode> (31);
constexpr t_fstPluginOpcode effConnectOutput = static_cast<t_fstPluginOpcode> (32);
constexpr t_fstPluginOpcode effSetBypass = static_cast<t_fstPluginOpcode> (44);
constexpr t_fstPluginOpcode effGetTailSize = static_cast<t_fstPluginOpcode> (52);
constexpr t_fstPluginOpcode effIdle = static_cast<t_fstPluginOpcode> (53);
constexpr t_fstPluginOpcode effKeysRequired = static_cast<t_fstPluginOpcode> (57);
constexpr t_fstPluginOpcode effBeginSetProgram = static_cast<t_fstPluginOpcode> (67);
constexpr t_fstPluginOpcode effEndSetProgram = static_cast<t_fstPluginOpcode> (68);
constexpr t_fstPluginOpcode effGetNumMidiInputChannels = static_cast<t_fstPluginOpcode> (78);
constexpr t_fstPluginOpcode effGetNumMidiOutputChannels = static_cast<t_fstPluginOpcode> (79);

constexpr t_fstHostOpcode audioMasterIdle = static_cast<t_fstHostOpcode> (3);
constexpr t_fstHostOpcode audioMasterPinConnected = static_cast<t_fstHostOpcode> (4);
constexpr t_fstHostOpcode audioMasterSetTime = static_cast<t_fstHostOpcode> (9);
constexpr t_fstHostOpcode audioMasterGetNumAutomatableParameters = static_cast<t_fstHostOpcode> (11);
constexpr t_fstHostOpcode audioMasterGetParameterQuantization = static_cast<t_fstHostOpcode> (12);
constexpr t_fstHostOpcode audioMasterIOChanged = static_cast<t_fstHostOpcode> (13);
constexpr t_fstHostOpcode audioMasterNeedIdle = static_cast<t_fstHostOpcode> (14);
constexpr t_fstHostOpcode audioMasterGetInputLatency = static_cast<t_fstHostOpcode> (18);
constexpr t_fstHostOpcode audioMasterGetOutputLatency = static_cast<t_fstHostOpcode> (19);
constexpr t_fstHostOpcode audioMasterGetPreviousPlug = static_cast<t_fstHostOpcode> (20);
constexpr t_fstHostOpcode audioMasterGetNextPlug = static_cast<t_fstHostOpcode> (21);
constexpr t_fstHostOpcode audioMasterWillReplaceOrAccumulate = static_cast<t_fstHostOpcode> (22);
constexpr t_fstHostOpcode audioMasterGetAutomationState = static_cast<t_fstHostOpcode> (24);
constexpr t_fstHostOpcode audioMasterOfflineStart = static_cast<t_fstHostOpcode> (25);
constexpr t_fstHostOpcode audioMasterOfflineRead = static_cast<t_fstHostOpcode> (26);
constexpr t_fstHostOpcode audioMasterOfflineWrite = static_cast<t_fstHostOpcode> (27);
constexpr t_fstHostOpcode audioMasterOfflineGetCurrentPass = static_cast<t_fstHostOpcode> (28);
constexpr t_fstHostOpcode audioMasterOfflineGetCurrentMetaPass = static_cast<t_fstHostOpcode> (29);
constexpr t_fstHostOpcode audioMasterSetOutputSampleRate = static_cast<t_fstHostOpcode> (30);
constexpr t_fstHostOpcode audioMasterGetOutputSpeakerArrangement = static_cast<t_fstHostOpcode> (31);
constexpr t_fstHostOpcode audioMasterVendorSpecific = static_cast<t_fstHostOpcode> (35);
constexpr t_fstHostOpcode audioMasterSetIcon = static_cast<t_fstHostOpcode> (36);
constexpr t_fstHostOpcode audioMasterGetLanguage = static_cast<t_fstHostOpcode> (38);
constexpr t_fstHostOpcode audioMasterOpenWindow = static_cast<t_fstHostOpcode> (39);
constexpr t_fstHostOpcode audioMasterCloseWindow = static_cast<t_fstHostOpcode> (40);
constexpr t_fstHostOpcode audioMasterGetDirectory = static_cast<t_fstHostOpcode> (41);
constexpr t_fstHostOpcode audioMasterUpdateDisplay = static_cast<t_fstHostOpcode> (42);

enum
{
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2
};

enum
{
    kVstSmpte24fps = 0,
    kVstSmpte25fps = 1,
    kVstSmpte2997fps = 2,
    kVstSmpte30fps = 3,
    kVstSmpte2997dfps = 4,
    kVstSmpte30dfps = 5,
    kVstSmpteFilm16mm = 6,
    kVstSmpteFilm35mm = 7,
    kVstSmpte239fps = 10,
    kVstSmpte249fps = 11,
    kVstSmpte599fps = 12,
    kVstSmpte60fps = 13,
    kVstAutomationReading = 1 << 7,
    kVstAutomationWriting = 1 << 6
};

struct VstTimeInfo
{
    double samplePos, sampleRate, nanoSeconds, ppqPos, tempo, barStartPos, cycleStartPos, cycleEndPos;
    int timeSigNumerator, timeSigDenominator, smpteOffset, smpteFrameRate, samplesToNextClock, flags;
};

struct VstSpeakerArrangement
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
};

struct VstPinProperties
{
    char label[64];
    int flags;
    int arrangementType;
    char shortLabel[8];
    char reserved[48];
};

static_assert (sizeof (VstSpeakerProperties) == 112, "speaker properties layout");
static_assert (sizeof (VstSpeakerArrangement) == 8 + 8 * sizeof (VstSpeakerProperties), "speaker arrangement layout");
static_assert (sizeof (VstTimeInfo) == 88, "time information layout");
static_assert (sizeof (VstPinProperties) == 128 && sizeof (LrxFstShortPinProperties) == 80, "pin properties layout");
