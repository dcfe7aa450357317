/* Plain C declarations of the CLAP extensions the player uses (audio and note ports, parameters,
 * state, latency, tail, render mode, gui, timers, file descriptors, thread check) and their host
 * sides; the module entry, factory, plug-in, host, events and process call are in clap_abi.h,
 * which includes this header. Same rules: names, layouts and ids are the interface's own.
 *
 * Everything here is part of a stable ABI: never reorder, resize or renumber. */
#ifndef LRX_COMPAT_CLAP_ABI_EXTENSIONS_H
#define LRX_COMPAT_CLAP_ABI_EXTENSIONS_H

#include "clap_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- extension: audio ports ------------------------------------------------------------------ */
static const char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
/* These are arrays, not macros, so each translation unit has its own copy at its own address;
   compare port_type strings by content, not by pointer. */
static const char CLAP_PORT_MONO[] = "mono";
static const char CLAP_PORT_STEREO[] = "stereo";

enum
{
    /* Bit flags that combine: a main port that also supports 64-bit samples is 1 | 2 = 3. */
    CLAP_AUDIO_PORT_IS_MAIN = 1 << 0,
    CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1 << 1,
    CLAP_AUDIO_PORT_PREFERS_64BITS = 1 << 2,
    CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1 << 3,
};

typedef struct clap_audio_port_info
{
    clap_id id;
    /* The name array sits inside the struct, so the caller of get provides its CLAP_NAME_SIZE
       bytes and the plug-in writes into them. */
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    clap_id in_place_pair;
} clap_audio_port_info_t;

typedef struct clap_plugin_audio_ports
{
    /* is_input picks inputs or outputs. get fills info for an index from 0 to count - 1 and
       reports success through its bool. */
    uint32_t (*count) (const clap_plugin_t* plugin, bool is_input);
    bool (*get) (const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_audio_port_info_t* info);
} clap_plugin_audio_ports_t;

/* ---- extension: note ports ------------------------------------------------------------------- */
static const char CLAP_EXT_NOTE_PORTS[] = "clap.note-ports";

enum clap_note_dialect
{
    /* The dialects are single bits, so supported_dialects can list several at once: CLAP and MIDI
       together is 3. */
    CLAP_NOTE_DIALECT_CLAP = 1 << 0,
    CLAP_NOTE_DIALECT_MIDI = 1 << 1,
    CLAP_NOTE_DIALECT_MIDI_MPE = 1 << 2,
    CLAP_NOTE_DIALECT_MIDI2 = 1 << 3,
};

typedef struct clap_note_port_info
{
    clap_id id;
    uint32_t supported_dialects;
    uint32_t preferred_dialect;
    char name[CLAP_NAME_SIZE];
} clap_note_port_info_t;

typedef struct clap_plugin_note_ports
{
    uint32_t (*count) (const clap_plugin_t* plugin, bool is_input);
    bool (*get) (const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_note_port_info_t* info);
} clap_plugin_note_ports_t;

/* ---- extension: parameters ------------------------------------------------------------------- */
static const char CLAP_EXT_PARAMS[] = "clap.params";

enum
{
    /* Sixteen flags in bits 0 to 15; the highest, CLAP_PARAM_REQUIRES_PROCESS, is 32768. All of
       them fit in the 32-bit clap_param_info_flags. */
    CLAP_PARAM_IS_STEPPED = 1 << 0,
    CLAP_PARAM_IS_PERIODIC = 1 << 1,
    CLAP_PARAM_IS_HIDDEN = 1 << 2,
    CLAP_PARAM_IS_READONLY = 1 << 3,
    CLAP_PARAM_IS_BYPASS = 1 << 4,
    CLAP_PARAM_IS_AUTOMATABLE = 1 << 5,
    CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1 << 6,
    CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 1 << 7,
    CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1 << 8,
    CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 1 << 9,
    CLAP_PARAM_IS_MODULATABLE = 1 << 10,
    CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID = 1 << 11,
    CLAP_PARAM_IS_MODULATABLE_PER_KEY = 1 << 12,
    CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL = 1 << 13,
    CLAP_PARAM_IS_MODULATABLE_PER_PORT = 1 << 14,
    CLAP_PARAM_REQUIRES_PROCESS = 1 << 15,
};
typedef uint32_t clap_param_info_flags;

typedef struct clap_param_info
{
    clap_id id;
    clap_param_info_flags flags;
    /* The same pointer type as the cookie field of clap_event_param_value_t and
       clap_event_param_mod_t. */
    void* cookie;
    char name[CLAP_NAME_SIZE];
    /* A CLAP_PATH_SIZE (1024) byte array stored inline, making this one of the largest structs in
       the interface. */
    char module[CLAP_PATH_SIZE];
    double min_value;
    double max_value;
    double default_value;
} clap_param_info_t;

typedef struct clap_plugin_params
{
    uint32_t (*count) (const clap_plugin_t* plugin);
    bool (*get_info) (const clap_plugin_t* plugin, uint32_t param_index, clap_param_info_t* param_info);
    bool (*get_value) (const clap_plugin_t* plugin, clap_id param_id, double* out_value);
    /* Writes text into a buffer the caller owns, of out_buffer_capacity bytes; the bool reports
       success. */
    bool (*value_to_text) (const clap_plugin_t* plugin, clap_id param_id, double value, char* out_buffer,
                           uint32_t out_buffer_capacity);
    bool (*text_to_value) (const clap_plugin_t* plugin, clap_id param_id, const char* param_value_text,
                           double* out_value);
    /* Takes an input list and an output list, like the process call. */
    void (*flush) (const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out);
} clap_plugin_params_t;

enum
{
    /* Rescan flags are single bits, so several can go in one call: values and text together is 3. */
    CLAP_PARAM_RESCAN_VALUES = 1 << 0,
    CLAP_PARAM_RESCAN_TEXT = 1 << 1,
    CLAP_PARAM_RESCAN_INFO = 1 << 2,
    CLAP_PARAM_RESCAN_ALL = 1 << 3,
};
typedef uint32_t clap_param_rescan_flags;

enum
{
    /* Clear flags are single bits, so automations and modulations together is 6. */
    CLAP_PARAM_CLEAR_ALL = 1 << 0,
    CLAP_PARAM_CLEAR_AUTOMATIONS = 1 << 1,
    CLAP_PARAM_CLEAR_MODULATIONS = 1 << 2,
};
typedef uint32_t clap_param_clear_flags;

typedef struct clap_host_params
{
    /* The host's side of parameters; every function takes the clap_host_t whose host_data
       identifies the host. */
    void (*rescan) (const clap_host_t* host, clap_param_rescan_flags flags);
    void (*clear) (const clap_host_t* host, clap_id param_id, clap_param_clear_flags flags);
    void (*request_flush) (const clap_host_t* host);
} clap_host_params_t;

/* ---- extension: state ------------------------------------------------------------------------ */
static const char CLAP_EXT_STATE[] = "clap.state";

typedef struct clap_istream
{
    /* Opaque to the plug-in; read gets the stream back so it can reach ctx. A loader reads until
       read returns 0 and stops early on -1. */
    void* ctx;
    /* bytes read, 0 at the end, -1 on error */
    int64_t (*read) (const struct clap_istream* stream, void* buffer, uint64_t size);
} clap_istream_t;

typedef struct clap_ostream
{
    void* ctx;
    /* bytes written, -1 on error */
    int64_t (*write) (const struct clap_ostream* stream, const void* buffer, uint64_t size);
} clap_ostream_t;

typedef struct clap_plugin_state
{
    /* Both functions work through the streams above, so state passes as a byte sequence without a
       size known in advance. */
    bool (*save) (const clap_plugin_t* plugin, const clap_ostream_t* stream);
    bool (*load) (const clap_plugin_t* plugin, const clap_istream_t* stream);
} clap_plugin_state_t;

typedef struct clap_host_state
{
    void (*mark_dirty) (const clap_host_t* host);
} clap_host_state_t;

/* ---- extension: latency and tail ------------------------------------------------------------- */
static const char CLAP_EXT_LATENCY[] = "clap.latency";

typedef struct clap_plugin_latency
{
    uint32_t (*get) (const clap_plugin_t* plugin);
} clap_plugin_latency_t;

typedef struct clap_host_latency
{
    /* A callback only; it takes no value, and a new number is obtained through the plug-in's get. */
    void (*changed) (const clap_host_t* host);
} clap_host_latency_t;

static const char CLAP_EXT_TAIL[] = "clap.tail";

typedef struct clap_plugin_tail
{
    uint32_t (*get) (const clap_plugin_t* plugin);   /* frames; UINT32_MAX: infinite */
} clap_plugin_tail_t;

typedef struct clap_host_tail
{
    void (*changed) (const clap_host_t* host);
} clap_host_tail_t;

/* ---- extension: render mode ----------------------------------------------------------------- */
static const char CLAP_EXT_RENDER[] = "clap.render";

enum
{
    /* 0 is realtime, so a zero-initialised clap_plugin_render_mode means realtime. */
    CLAP_RENDER_REALTIME = 0,
    CLAP_RENDER_OFFLINE = 1,
};
/* A fixed int32_t rather than the enum type, to keep the width independent of the compiler. */
typedef int32_t clap_plugin_render_mode;

typedef struct clap_plugin_render
{
    bool (*has_hard_realtime_requirement) (const clap_plugin_t* plugin);
    bool (*set) (const clap_plugin_t* plugin, clap_plugin_render_mode mode);
} clap_plugin_render_t;

/* ---- extension: gui -------------------------------------------------------------------------- */
static const char CLAP_EXT_GUI[] = "clap.gui";
/* Compared against clap_window.api. Like the port types, they are per-translation-unit arrays, so
   compare them by content. */
static const char CLAP_WINDOW_API_WIN32[] = "win32";
static const char CLAP_WINDOW_API_COCOA[] = "cocoa";
static const char CLAP_WINDOW_API_X11[] = "x11";
static const char CLAP_WINDOW_API_WAYLAND[] = "wayland";

typedef void* clap_hwnd;
typedef void* clap_nsview;
/* unsigned long, the width of an X11 window id, so an X11 handle fits without a cast. */
typedef unsigned long clap_xwnd;

typedef struct clap_window
{
    const char* api;
    /* An anonymous union: one handle whose meaning depends on api. ptr covers the pointer-typed
       members. */
    union
    {
        clap_nsview cocoa;
        clap_xwnd x11;
        clap_hwnd win32;
        void* ptr;
    };
} clap_window_t;

typedef struct clap_gui_resize_hints
{
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    /* Together these give a ratio: 16 and 9 ask for 16:9. */
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
} clap_gui_resize_hints_t;

typedef struct clap_plugin_gui
{
    bool (*is_api_supported) (const clap_plugin_t* plugin, const char* api, bool is_floating);
    /* Both results come back through out-pointers. The bool says whether there is a preference at
       all. */
    bool (*get_preferred_api) (const clap_plugin_t* plugin, const char** api, bool* is_floating);
    bool (*create) (const clap_plugin_t* plugin, const char* api, bool is_floating);
    void (*destroy) (const clap_plugin_t* plugin);
    bool (*set_scale) (const clap_plugin_t* plugin, double scale);
    bool (*get_size) (const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize) (const clap_plugin_t* plugin);
    bool (*get_resize_hints) (const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints);
    /* Width and height are in-out: the caller's proposed size goes in and the nearest size the
       plug-in accepts comes back. */
    bool (*adjust_size) (const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size) (const clap_plugin_t* plugin, uint32_t width, uint32_t height);
    bool (*set_parent) (const clap_plugin_t* plugin, const clap_window_t* window);
    bool (*set_transient) (const clap_plugin_t* plugin, const clap_window_t* window);
    void (*suggest_title) (const clap_plugin_t* plugin, const char* title);
    bool (*show) (const clap_plugin_t* plugin);
    bool (*hide) (const clap_plugin_t* plugin);
} clap_plugin_gui_t;

typedef struct clap_host_gui
{
    void (*resize_hints_changed) (const clap_host_t* host);
    bool (*request_resize) (const clap_host_t* host, uint32_t width, uint32_t height);
    bool (*request_show) (const clap_host_t* host);
    bool (*request_hide) (const clap_host_t* host);
    void (*closed) (const clap_host_t* host, bool was_destroyed);
} clap_host_gui_t;

/* ---- extension: timers and file descriptors (main-thread callbacks on Linux) ----------------- */
static const char CLAP_EXT_TIMER_SUPPORT[] = "clap.timer-support";

typedef struct clap_plugin_timer_support
{
    /* timer_id is the id that register_timer wrote through its out-pointer. */
    void (*on_timer) (const clap_plugin_t* plugin, clap_id timer_id);
} clap_plugin_timer_support_t;

typedef struct clap_host_timer_support
{
    /* period_ms is the interval in milliseconds. On success the new id is written through
       timer_id, for later use with unregister_timer. */
    bool (*register_timer) (const clap_host_t* host, uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer) (const clap_host_t* host, clap_id timer_id);
} clap_host_timer_support_t;

static const char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";

enum
{
    /* Single bits, so watching for reading and writing together is 1 | 2 = 3. */
    CLAP_POSIX_FD_READ = 1 << 0,
    CLAP_POSIX_FD_WRITE = 1 << 1,
    CLAP_POSIX_FD_ERROR = 1 << 2,
};
typedef uint32_t clap_posix_fd_flags_t;

typedef struct clap_plugin_posix_fd_support
{
    /* flags holds the bits of the conditions that occurred on fd. */
    void (*on_fd) (const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags);
} clap_plugin_posix_fd_support_t;

typedef struct clap_host_posix_fd_support
{
    bool (*register_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    bool (*modify_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    bool (*unregister_fd) (const clap_host_t* host, int fd);
} clap_host_posix_fd_support_t;

/* ---- extension: thread check (host side) ----------------------------------------------------- */
static const char CLAP_EXT_THREAD_CHECK[] = "clap.thread-check";

typedef struct clap_host_thread_check
{
    /* The host's answers to which thread the caller is on. */
    bool (*is_main_thread) (const clap_host_t* host);
    bool (*is_audio_thread) (const clap_host_t* host);
} clap_host_thread_check_t;

#ifdef __cplusplus
}
#endif

#endif
