#pragma once

#include <juce_core/juce_core.h>

#include <string_view>
#include <vector>

namespace lrx
{

// The kinds of control that a layout element can make.
enum class LayoutControlKind
{
    label,
    keyboard,
    knob,
    combo,
    button,
    fader,
    meter,
    vu
};

// One control element of a layout, read and checked but not built. `properties` is exactly what
// the panel stores in the control's property set; the other fields are the values it applies.
struct LayoutControl
{
    LayoutControlKind kind = LayoutControlKind::label;
    juce::String tag;

    int x = 0, y = 0, width = 50, height = 50;
    int imageId = -1;                  // "1"
    int controlNumber = -1;            // "2", -1 when absent
    bool flag = false;                 // "3": toggle, note names, lamp style or horizontal
    bool hasRange = false;             // "4"
    int rangeLow = 0, rangeHigh = 0;
    int justification = 0;             // "5"
    juce::String fontName { "<Sans-Serif>" }; // "6"
    float fontHeight = 12.0f;          // "7"
    juce::String text;                 // "8"
    juce::String groupMask { "-1" };   // "9"
    bool hasNote = false;              // "10"
    int note = 60;
    int frameCount = 0;                // "11"
    int midiChannel = 0;               // keyboards: 1..16 when "2" is 0 or more, else 0 (default)

    struct Colour
    {
        int colourId;
        juce::uint32 argb;
    };
    std::vector<Colour> colours;       // in the order of layoutColourIds
    juce::StringArray comboItems;

    juce::NamedValueSet properties;
};

// One picture of the image section: its id text and its file bytes, whose header declared an
// acceptable size (the bytes are decoded by the panel).
struct LayoutImage
{
    juce::String id;
    juce::MemoryBlock bytes;
    int width = 0, height = 0;
};

// A parsed layout. `refused` lists what was left out for being too large or too many, in words
// for the user; it is empty for an ordinary layout.
struct PlayerLayout
{
    int width = 600, height = 250;
    juce::String website;
    std::vector<LayoutImage> images;
    std::vector<LayoutControl> controls;
    juce::StringArray refused;
};

// Reads the player layout XML of an instrument into plain descriptions; builds no component, so
// it runs headless. Any thread.
class LayoutReader
{
public:
    // Bounds on what a layout may ask for. Beyond the text and nesting limits the layout is not
    // read at all; beyond the count and size limits the extra parts are left out and listed.
    static constexpr std::size_t maxTextBytes = 48u * 1024u * 1024u;
    static constexpr int maxNesting = 32;
    static constexpr int maxControls = 2000;
    static constexpr int maxImages = 500;
    static constexpr std::size_t maxImageBytes = 16u * 1024u * 1024u;
    static constexpr int maxPanelSide = 4096;
    static constexpr int maxPosition = 8192;
    static constexpr int maxControlSide = 8192;

    struct Result
    {
        bool ok = false;
        juce::String errorTitle, errorMessage; // the message box when not ok
        PlayerLayout layout;
    };

    static Result read (std::string_view layoutText);

    // The 15 colour identifiers that a layout may set, in the order in which they are applied;
    // the attribute name of each is its decimal value plus 100.
    static const std::array<int, 15> layoutColourIds;

    // Items of a combo box with this control number.
    static juce::StringArray comboItemsFor (int controlNumber);

    // The text form of a memory block ("count.chars"), decoded with a checked count: null when
    // the text is not of that form or claims more bytes than its characters hold or than `limit`.
    static std::optional<juce::MemoryBlock> decodeBase64Block (const juce::String& text, std::size_t limit);

    // The deepest element nesting of an XML text, counted without parsing; stops counting at
    // `limit` + 1. Comments, CDATA sections, processing instructions and quoted attribute values
    // are skipped as the parser skips them.
    static int elementNesting (std::string_view text, int limit) noexcept;

    // The leading decimal integer of a text, as the layout's numbers are read (0 when none).
    static int leadingInteger (const juce::String& text) noexcept;
};

} // namespace lrx
