/* Plain C declarations of the CLAP plug-in binary interface (version 1), written for this project
 * from the published ABI: the module entry, the plug-in factory, the plug-in and host objects,
 * events and the process call; the extensions the player uses are in clap_abi_extensions.h, which
 * this header includes. Layouts, string ids and constants follow the published interface exactly;
 * names are the interface's own, so a host or a reader who knows the ABI recognises every field.
 *
 * Everything here is part of a stable ABI: never reorder, resize or renumber. */
#ifndef LRX_COMPAT_CLAP_ABI_H
#define LRX_COMPAT_CLAP_ABI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
 /* On Windows the attribute puts the entry symbol in the DLL's export table. Elsewhere default
    visibility keeps it exported even when the build hides symbols by default. */
 #define CLAP_EXPORT __declspec(dllexport)
#else
 #define CLAP_EXPORT __attribute__((visibility("default")))
#endif

/* ---- version -------------------------------------------------------------------------------- */
typedef struct clap_version
{
    /* Three 32-bit unsigned fields in declaration order, so the struct holds twelve bytes with no
       padding. It opens the host, descriptor and entry structs below. */
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
} clap_version_t;

/* The interface revision this module is written against. Hosts accept any 1.x. */
#define CLAP_VERSION_MAJOR 1
#define CLAP_VERSION_MINOR 1
#define CLAP_VERSION_REVISION 7
/* A braced initializer for a clap_version_t field. The casts make each member exactly uint32_t,
   and the whole thing expands to {1, 1, 7}. */
#define CLAP_VERSION_INIT { (uint32_t) CLAP_VERSION_MAJOR, (uint32_t) CLAP_VERSION_MINOR, (uint32_t) CLAP_VERSION_REVISION }

/* ---- basic types ---------------------------------------------------------------------------- */
typedef uint32_t clap_id;
/* All ones in a 32-bit id, 4294967295, serves as the value that names no id. */
#define CLAP_INVALID_ID UINT32_MAX

/* These are the lengths of char arrays stored inside the port and parameter info structs, so
   changing either number changes those structs' layout. */
enum { CLAP_NAME_SIZE = 256, CLAP_PATH_SIZE = 1024 };

/* Fixed point with 31 fractional bits: 1.5 beats is stored as 1.5 × 2^31 = 3221225472. The int64_t
   leaves 32 bits for the whole part. */
typedef int64_t clap_beattime;   /* beats  * CLAP_BEATTIME_FACTOR */
typedef int64_t clap_sectime;    /* seconds * CLAP_SECTIME_FACTOR */
/* The cast comes before the shift so the shift happens in 64 bits; 1 << 31 on a 32-bit int would
   overflow. */
#define CLAP_BEATTIME_FACTOR ((int64_t) 1 << 31)
#define CLAP_SECTIME_FACTOR ((int64_t) 1 << 31)

/* ---- events --------------------------------------------------------------------------------- */
typedef struct clap_event_header
{
    /* Event structs differ in length, so size tells a reader how many bytes this one takes, e.g.
       sizeof (clap_event_note_t) for a note. */
    uint32_t size;       /* of the whole event, header included */
    uint32_t time;       /* sample offset within the block */
    /* space_id and type together say what an event is. The type numbers below are meant for events
       whose space_id is CLAP_CORE_EVENT_SPACE_ID. */
    uint16_t space_id;
    uint16_t type;
    /* Holds bits from clap_event_flags; a live event that is also not to be recorded carries 1 | 2
       = 3. */
    uint32_t flags;
} clap_event_header_t;

/* Being static const in a header, each translation unit that includes it gets its own copy. */
static const uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

enum clap_event_flags
{
    CLAP_EVENT_IS_LIVE = 1 << 0,
    CLAP_EVENT_DONT_RECORD = 1 << 1,
};

enum
{
    /* Numbered from 0 in order and stored in the header's 16-bit type field, so these numbers are
       the values on the wire. */
    CLAP_EVENT_NOTE_ON = 0,
    CLAP_EVENT_NOTE_OFF = 1,
    CLAP_EVENT_NOTE_CHOKE = 2,
    CLAP_EVENT_NOTE_END = 3,
    CLAP_EVENT_NOTE_EXPRESSION = 4,
    CLAP_EVENT_PARAM_VALUE = 5,
    CLAP_EVENT_PARAM_MOD = 6,
    CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
    CLAP_EVENT_PARAM_GESTURE_END = 8,
    CLAP_EVENT_TRANSPORT = 9,
    CLAP_EVENT_MIDI = 10,
    CLAP_EVENT_MIDI_SYSEX = 11,
    CLAP_EVENT_MIDI2 = 12,
};

/* Note events. -1 in note_id, port_index, channel or key is a wildcard. */
typedef struct clap_event_note
{
    clap_event_header_t header;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double velocity;     /* 0 to 1 */
} clap_event_note_t;

enum
{
    CLAP_NOTE_EXPRESSION_VOLUME = 0,
    CLAP_NOTE_EXPRESSION_PAN = 1,
    CLAP_NOTE_EXPRESSION_TUNING = 2,
    CLAP_NOTE_EXPRESSION_VIBRATO = 3,
    CLAP_NOTE_EXPRESSION_EXPRESSION = 4,
    CLAP_NOTE_EXPRESSION_BRIGHTNESS = 5,
    CLAP_NOTE_EXPRESSION_PRESSURE = 6,
};
/* The field is a plain int32_t rather than the enum type because an enum's size is up to the
   compiler; a fixed width keeps the layout the same everywhere. */
typedef int32_t clap_note_expression;

typedef struct clap_event_note_expression
{
    clap_event_header_t header;
    clap_note_expression expression_id;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
} clap_event_note_expression_t;

typedef struct clap_event_param_value
{
    clap_event_header_t header;
    clap_id param_id;
    /* A pointer member makes the struct larger in 64-bit builds than in 32-bit ones, so its layout
       differs by platform. */
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
} clap_event_param_value_t;

typedef struct clap_event_param_mod
{
    clap_event_header_t header;
    clap_id param_id;
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double amount;
} clap_event_param_mod_t;

typedef struct clap_event_param_gesture
{
    clap_event_header_t header;
    clap_id param_id;
} clap_event_param_gesture_t;

enum clap_transport_flags
{
    CLAP_TRANSPORT_HAS_TEMPO = 1 << 0,
    CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 1 << 1,
    CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 1 << 2,
    CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 1 << 3,
    CLAP_TRANSPORT_IS_PLAYING = 1 << 4,
    CLAP_TRANSPORT_IS_RECORDING = 1 << 5,
    CLAP_TRANSPORT_IS_LOOP_ACTIVE = 1 << 6,
    CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 1 << 7,
};

typedef struct clap_event_transport
{
    clap_event_header_t header;
    /* Holds bits from clap_transport_flags; tempo known and playing together give 1 | 16 = 17. */
    uint32_t flags;
    clap_beattime song_pos_beats;
    clap_sectime song_pos_seconds;
    double tempo;        /* beats per minute */
    double tempo_inc;    /* per sample */
    clap_beattime loop_start_beats;
    clap_beattime loop_end_beats;
    clap_sectime loop_start_seconds;
    clap_sectime loop_end_seconds;
    clap_beattime bar_start;
    int32_t bar_number;
    uint16_t tsig_num;
    uint16_t tsig_denom;
} clap_event_transport_t;

typedef struct clap_event_midi
{
    clap_event_header_t header;
    uint16_t port_index;
    /* The bytes of one MIDI 1 message, status byte first: a note-on on channel 0 for key 60 at
       velocity 100 is {0x90, 60, 100}. */
    uint8_t data[3];
} clap_event_midi_t;

typedef struct clap_event_midi_sysex
{
    clap_event_header_t header;
    uint16_t port_index;
    /* The message is held through a pointer and a byte count rather than inline, so a sysex of any
       length fits in a fixed-size event. */
    const uint8_t* buffer;
    uint32_t size;
} clap_event_midi_sysex_t;

typedef struct clap_event_midi2
{
    clap_event_header_t header;
    uint16_t port_index;
    /* Four 32-bit words, 128 bits, which is the largest MIDI 2.0 Universal MIDI Packet. */
    uint32_t data[4];
} clap_event_midi2_t;

typedef struct clap_input_events
{
    /* An opaque pointer for the list's owner. Each callback receives the list itself, so it can
       reach ctx. */
    void* ctx;
    uint32_t (*size) (const struct clap_input_events* list);
    /* Valid indexes run from 0 to size (list) - 1. */
    const clap_event_header_t* (*get) (const struct clap_input_events* list, uint32_t index);
} clap_input_events_t;

typedef struct clap_output_events
{
    void* ctx;
    bool (*try_push) (const struct clap_output_events* list, const clap_event_header_t* event);
} clap_output_events_t;

/* ---- audio buffers and the process call ----------------------------------------------------- */
typedef struct clap_audio_buffer
{
    /* Each is an array of channel_count pointers, one sample buffer per channel, for 32-bit and
       64-bit samples respectively. */
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    uint64_t constant_mask;
} clap_audio_buffer_t;

enum
{
    /* The error status is 0, so a zero-initialised clap_process_status reads as an error. */
    CLAP_PROCESS_ERROR = 0,
    CLAP_PROCESS_CONTINUE = 1,
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
    CLAP_PROCESS_TAIL = 3,
    CLAP_PROCESS_SLEEP = 4,
};
/* A fixed int32_t for the same reason as clap_note_expression: the width does not depend on the
   compiler. */
typedef int32_t clap_process_status;

typedef struct clap_process
{
    /* Signed 64 bits, so -1 can stand for no clock and still leave room for a running frame count. */
    int64_t steady_time;   /* -1 when the host has no steady clock */
    uint32_t frames_count;
    const clap_event_transport_t* transport;   /* null for free-running hosts */
    const clap_audio_buffer_t* audio_inputs;
    clap_audio_buffer_t* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events_t* in_events;
    const clap_output_events_t* out_events;
} clap_process_t;

/* ---- host ------------------------------------------------------------------------------------ */
typedef struct clap_host
{
    clap_version_t clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    /* Takes an id string such as CLAP_EXT_THREAD_CHECK. The caller casts the returned const void*
       to the host struct that goes with that id. */
    const void* (*get_extension) (const struct clap_host* host, const char* extension_id);
    void (*request_restart) (const struct clap_host* host);
    void (*request_process) (const struct clap_host* host);
    void (*request_callback) (const struct clap_host* host);
} clap_host_t;

/* ---- plug-in --------------------------------------------------------------------------------- */
typedef struct clap_plugin_descriptor
{
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    /* An array of string pointers, such as CLAP_PLUGIN_FEATURE_INSTRUMENT, ended by a null entry. */
    const char* const* features;   /* null-terminated */
} clap_plugin_descriptor_t;

typedef struct clap_plugin
{
    const clap_plugin_descriptor_t* desc;
    /* Each callback below gets the clap_plugin_t back, so this pointer is how a callback reaches
       its own instance. */
    void* plugin_data;
    bool (*init) (const struct clap_plugin* plugin);
    void (*destroy) (const struct clap_plugin* plugin);
    bool (*activate) (const struct clap_plugin* plugin, double sample_rate, uint32_t min_frames_count,
                      uint32_t max_frames_count);
    void (*deactivate) (const struct clap_plugin* plugin);
    bool (*start_processing) (const struct clap_plugin* plugin);
    void (*stop_processing) (const struct clap_plugin* plugin);
    void (*reset) (const struct clap_plugin* plugin);
    /* Returns one of the CLAP_PROCESS_ values above. */
    clap_process_status (*process) (const struct clap_plugin* plugin, const clap_process_t* process);
    const void* (*get_extension) (const struct clap_plugin* plugin, const char* id);
    void (*on_main_thread) (const struct clap_plugin* plugin);
} clap_plugin_t;

#define CLAP_PLUGIN_FEATURE_INSTRUMENT "instrument"
#define CLAP_PLUGIN_FEATURE_SAMPLER "sampler"
#define CLAP_PLUGIN_FEATURE_STEREO "stereo"

/* ---- factory and entry ----------------------------------------------------------------------- */
static const char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

/* Passing CLAP_PLUGIN_FACTORY_ID to the entry's get_factory gives a pointer that the caller casts
   to this struct. */
typedef struct clap_plugin_factory
{
    uint32_t (*get_plugin_count) (const struct clap_plugin_factory* factory);
    const clap_plugin_descriptor_t* (*get_plugin_descriptor) (const struct clap_plugin_factory* factory, uint32_t index);
    /* plugin_id picks the plug-in by matching the id of one of the descriptors from
       get_plugin_descriptor. */
    const clap_plugin_t* (*create_plugin) (const struct clap_plugin_factory* factory, const clap_host_t* host,
                                           const char* plugin_id);
} clap_plugin_factory_t;

typedef struct clap_plugin_entry
{
    /* The struct exported under CLAP_ENTRY_SYMBOL. Its version comes first so a reader can check
       it before using the function pointers. */
    clap_version_t clap_version;
    bool (*init) (const char* plugin_path);
    void (*deinit) (void);
    const void* (*get_factory) (const char* factory_id);
} clap_plugin_entry_t;

/* The one symbol a module exports. */
#define CLAP_ENTRY_SYMBOL "clap_entry"

#ifdef __cplusplus
}
#endif

/* The extensions the player uses and the host sides it calls. */
#include "clap_abi_extensions.h"

#endif
