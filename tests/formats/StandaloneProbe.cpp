// Looks at the standalone app from outside, for the format tests:
//
//     StandaloneProbe prepare SECONDS   creates the window-manager atoms on a bare X server and
//                                       holds them for SECONDS, while the app starts
//     StandaloneProbe find TITLE        prints the id of the top-level window named TITLE
//     StandaloneProbe close TITLE       asks the top-level window named TITLE to close, as a window
//                                       manager's close button does (the app then saves its
//                                       state); exit 1 when there is no such window
//     StandaloneProbe colours SHOT.xwd  the number of distinct colours in a screenshot from xwd
//     StandaloneProbe state FILE        the instrument path in the plug-in state that the app
//                                       saved in its settings file

#include <juce_core/juce_core.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // The framework stores window names as UTF-8 text, which XFetchName does not return.
    Window findWindow (Display* display, Window window, const std::string& title)
    {
        XTextProperty name {};

        if (XGetWMName (display, window, &name) != 0 && name.value != nullptr)
        {
            const bool match = name.format == 8 && title == std::string ((const char*) name.value, name.nitems);
            XFree (name.value);

            if (match)
                return window;
        }

        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        Window found = 0;

        if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
        {
            for (unsigned int i = 0; i < count && found == 0; ++i)
                found = findWindow (display, children[i], title);

            if (children != nullptr)
                XFree (children);
        }

        return found;
    }

    // The framework looks up the window-manager protocol atoms once, at start-up, and only if
    // they exist. A bare X server without a window manager has none yet: create them, and keep
    // the connection for a while, since a server without clients resets and forgets them.
    int prepareDisplay (int seconds)
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
        {
            std::fprintf (stderr, "StandaloneProbe: no display\n");
            return 1;
        }

        for (const auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS" })
            XInternAtom (display, name, False);

        XSync (display, False);
        std::this_thread::sleep_for (std::chrono::seconds (seconds));
        XCloseDisplay (display);
        return 0;
    }

    int findWindowId (const std::string& title)
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
        {
            std::fprintf (stderr, "StandaloneProbe: no display\n");
            return 1;
        }

        const auto window = findWindow (display, DefaultRootWindow (display), title);
        XCloseDisplay (display);

        if (window == 0)
        {
            std::fprintf (stderr, "StandaloneProbe: no window named '%s'\n", title.c_str());
            return 1;
        }

        std::printf ("0x%lx\n", (unsigned long) window);
        return 0;
    }

    int closeWindow (const std::string& title)
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
        {
            std::fprintf (stderr, "StandaloneProbe: no display\n");
            return 1;
        }

        const auto window = findWindow (display, DefaultRootWindow (display), title);

        if (window == 0)
        {
            std::fprintf (stderr, "StandaloneProbe: no window named '%s'\n", title.c_str());
            XCloseDisplay (display);
            return 1;
        }

        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, window, False, NoEventMask, &event);
        XCloseDisplay (display);
        return 0;
    }

    // An XWD file: a big-endian header (its own size first), a colour table, then the pixels.
    int countColours (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        const std::vector<unsigned char> b { std::istreambuf_iterator<char> (in), {} };
        const auto field = [&] (size_t index)
        {
            const auto at = index * 4;
            return (std::uint32_t) b[at] << 24 | (std::uint32_t) b[at + 1] << 16 | (std::uint32_t) b[at + 2] << 8 | b[at + 3];
        };

        if (b.size() < 100 || field (1) != 7)
        {
            std::fprintf (stderr, "StandaloneProbe: %s is not an XWD screenshot\n", path.c_str());
            return 1;
        }

        // A true-colour screen of depth 24 keeps 3 or 4 bytes a pixel, whatever the header's bits
        // per pixel say; the line length tells.
        const auto headerSize = field (0), depth = field (3), width = field (4), height = field (5);
        const auto bytesPerLine = field (12), colourEntries = field (19);
        const auto pixels = (size_t) headerSize + (size_t) colourEntries * 12;
        const auto bytesPerPixel = width == 0 ? 0 : bytesPerLine / width;

        if (depth != 24 || (bytesPerPixel != 3 && bytesPerPixel != 4) || pixels + (size_t) bytesPerLine * height > b.size())
        {
            std::fprintf (stderr, "StandaloneProbe: %s is not a 24-bit screenshot\n", path.c_str());
            return 1;
        }

        std::set<std::uint32_t> colours;

        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
            {
                const auto* p = b.data() + pixels + (size_t) y * bytesPerLine + (size_t) x * bytesPerPixel;
                colours.insert ((std::uint32_t) p[0] | (std::uint32_t) p[1] << 8 | (std::uint32_t) p[2] << 16);
            }

        std::printf ("%zu\n", colours.size());
        return 0;
    }

    // The settings file is the framework's XML properties file; the state is in "filterState".
    int printStatePath (const std::string& path)
    {
        const auto xml = juce::XmlDocument::parse (juce::File (juce::String::fromUTF8 (path.c_str())));
        juce::MemoryBlock state;

        if (xml != nullptr)
            for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
                if (value->getStringAttribute ("name") == "filterState")
                    state.fromBase64Encoding (value->getStringAttribute ("val"));

        const auto* bytes = static_cast<const char*> (state.getData());
        const auto end = bytes == nullptr ? nullptr : static_cast<const char*> (std::memchr (bytes, 0, state.getSize()));

        if (end == nullptr)
        {
            std::fprintf (stderr, "StandaloneProbe: no saved state in %s\n", path.c_str());
            return 1;
        }

        std::printf ("%s\n", std::string (bytes, end).c_str());
        return 0;
    }
}

int main (int argc, char** argv)
{
    const std::string command = argc == 3 ? argv[1] : "";

    if (command == "prepare")
        return prepareDisplay (std::atoi (argv[2]));

    if (command == "find")
        return findWindowId (argv[2]);

    if (command == "close")
        return closeWindow (argv[2]);

    if (command == "colours")
        return countColours (argv[2]);

    if (command == "state")
        return printStatePath (argv[2]);

    std::fputs ("usage: StandaloneProbe prepare SECONDS | find TITLE | close TITLE | colours SHOT.xwd | state SETTINGS\n", stderr);
    return 2;
}
