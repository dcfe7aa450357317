/*
 * Exercises the platform layer through its public functions: a counting semaphore with a cap, a
 * restartable worker thread, the monotonic and wall clocks, a seedable random generator, a scoped
 * switch that flushes denormals, UTF-8 file helpers, and the rules that turn a binary's path into
 * a module path and an instruments folder. Only the random generator keeps state between calls.
 * The file and folder tests build their trees under the system temporary directory and remove them
 * at the end.
 */
#include "platform/Clock.h"
#include "platform/Denormals.h"
#include "platform/Files.h"
#include "platform/ModulePath.h"
#include "platform/Random.h"
#include "platform/Semaphore.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace lrx::platform;

// release must refuse once the count reaches 999 rather than grow it, so 1500 releases give
// exactly 999 accepted; tryAcquire then drains the count to zero.
TEST (Platform, SemaphoreSaturatesAtItsMaximum)
{
    Semaphore semaphore;
    EXPECT_EQ (semaphore.maximum(), 999);

    int accepted = 0;
    for (int i = 0; i < 1500; ++i)
        accepted += semaphore.release() ? 1 : 0;

    EXPECT_EQ (accepted, 999);
    EXPECT_EQ (semaphore.count(), 999);

    int taken = 0;
    while (semaphore.tryAcquire())
        ++taken;

    EXPECT_EQ (taken, 999);
    // With the count at zero, a 1 ms timed acquire returns false; after one release, the timed
    // acquire succeeds without waiting out its 1000 ms.
    EXPECT_FALSE (semaphore.acquireFor (1));
    EXPECT_TRUE (semaphore.release());
    EXPECT_TRUE (semaphore.acquireFor (1000));
}

// start refuses while a body is running. waitForExit returns false on timeout and true once the
// body has returned. After that exit the same Thread object can start again.
TEST (Platform, ThreadRunsAndReportsItsExit)
{
    Thread thread;
    std::atomic<bool> go { false };

    // The body spins until go is set, so the thread is certainly still running for the refused
    // second start and the 20 ms wait.
    ASSERT_TRUE (thread.start ("test", [&] { while (! go) Thread::sleep (1); }));
    EXPECT_FALSE (thread.start ("twice", [] {}));
    EXPECT_FALSE (thread.waitForExit (20));
    go = true;
    EXPECT_TRUE (thread.waitForExit (5000));
    EXPECT_FALSE (thread.isRunning());
    EXPECT_TRUE (thread.start ("again", [] {}));
    // join waits for the third body before thread and go leave scope.
    thread.join();
}

TEST (Platform, ClockIsMonotonic)
{
    const auto a = monotonicMilliseconds();
    Thread::sleep (5);
    const auto b = monotonicMilliseconds();
    // A 5 ms sleep is checked against 4 ms, leaving a millisecond of slack for the clock's
    // resolution.
    EXPECT_GE (b - a, 4.0);
    EXPECT_GT (secondsSinceEpoch(), 1700000000u);
}

TEST (Platform, RandomIsReproducibleAfterSeeding)
{
    random::seed (1234);
    std::vector<std::uint32_t> first;
    for (int i = 0; i < 16; ++i)
        first.push_back (random::next());

    random::seed (1234);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (random::next(), first[(size_t) i]);

    // More than 14 distinct values among 16 shows the sequence is not stuck or short.
    EXPECT_GT (std::set<std::uint32_t> (first.begin(), first.end()).size(), 14u);

    std::array<int, 5> histogram {};
    for (int i = 0; i < 50000; ++i)
    {
        const auto value = random::below (5);
        ASSERT_LT (value, 5u);
        ++histogram[value];
    }

    // 50000 draws over 5 buckets expect 10000 each; one standard deviation is sqrt(50000 × 0.2 ×
    // 0.8) ≈ 89, so 600 allows almost seven.
    for (auto count : histogram)
        EXPECT_NEAR (count, 10000, 600);

    // A bound of zero yields 0 instead of failing.
    EXPECT_EQ (random::below (0), 0u);
}

TEST (Platform, DenormalsAreFlushedInsideTheScope)
{
    // volatile keeps the multiplications at run time under the current floating-point mode.
    // 1.0e-38f × 1.0e-3f is about 1e-41, a subnormal that becomes zero only while flushing is on.
    volatile float tiny = 1.0e-38f;

    {
        ScopedFlushDenormals scope;
        EXPECT_TRUE (flushDenormalsEnabled());
        volatile float result = tiny * 1.0e-3f;
        EXPECT_EQ (result, 0.0f);
    }

    // Restored afterwards (the test thread starts without the bits).
    EXPECT_FALSE (flushDenormalsEnabled());
    volatile float result = tiny * 1.0e-3f;
    EXPECT_NE (result, 0.0f);
}

TEST (Platform, FilesOpenByUtf8Path)
{
    const auto folder = std::filesystem::temp_directory_path() / "lrx-platform-test";
    std::filesystem::create_directories (folder);
    // Non-ASCII letters and a dash in the name check that openFile takes the path as UTF-8.
    const auto path = (folder / "Flügel – ピアノ.bin").string();

    {
        // The inner scope drops the writing handle before the file is reopened for reading.
        auto file = openFile (path, "wb");
        ASSERT_NE (file, nullptr);
        std::fputs ("0123456789", file.get());
    }

    EXPECT_TRUE (fileExists (path));
    EXPECT_TRUE (directoryExists (folder.string()));
    EXPECT_FALSE (fileExists (folder.string()));

    auto file = openFile (path, "rb");
    ASSERT_NE (file, nullptr);
    EXPECT_EQ (fileSize (file.get()), 10);
    EXPECT_TRUE (seekTo (file.get(), 4));
    // Seeking to 4 and reading one byte gives '4' and leaves the position at 5.
    EXPECT_EQ (std::fgetc (file.get()), '4');
    EXPECT_EQ (tellPosition (file.get()), 5);

    EXPECT_EQ (openFile (folder.string() + "/missing", "rb"), nullptr);
    EXPECT_EQ (openFile ("", "rb"), nullptr);
    // The explicit length 3 keeps the embedded NUL in the string, so a path that cannot reach the
    // system must also yield nullptr.
    EXPECT_EQ (openFile (std::string ("a\0b", 3), "rb"), nullptr);

    std::filesystem::remove_all (folder);
}

TEST (Platform, OpenFileLimitIsRaised)
{
    // Asks for 2048 and requires that at least 1024 be allowed afterwards.
    EXPECT_GE (raiseOpenFileLimit (2048), 1024u);
}

TEST (Platform, ModuleAndDefaultInstrumentFolder)
{
    struct Case { const char* binary; const char* module; const char* folder; };

    // A VST3 binary deep in Contents and an LV2 library both resolve to their bundle folder. A
    // plain library, a CLAP file or an executable is its own module. The folder sits beside the
    // module, with the extension replaced by or appended as .instruments.
    const Case cases[] = {
        { "/home/u/.vst/Player.so", "/home/u/.vst/Player.so", "/home/u/.vst/Player.instruments" },
        { "/home/u/.vst3/Player.vst3/Contents/x86_64-linux/Player.so", "/home/u/.vst3/Player.vst3", "/home/u/.vst3/Player.instruments" },
        { "/home/u/.lv2/Player.lv2/Player.so", "/home/u/.lv2/Player.lv2", "/home/u/.lv2/Player.instruments" },
        { "/home/u/.clap/Player.clap", "/home/u/.clap/Player.clap", "/home/u/.clap/Player.instruments" },
        { "/opt/app/Player", "/opt/app/Player", "/opt/app/Player.instruments" },
    };

    for (const auto& c : cases)
    {
        const auto module = moduleFromBinaryPath (c.binary);
        EXPECT_EQ (module, c.module);
        EXPECT_EQ (defaultInstrumentFolder (module), c.folder);
    }

    EXPECT_EQ (defaultInstrumentFolder (""), "");

    // Here the module is this test program.
    const auto self = pluginModulePath();
    // Inside this test program the module is the test executable, so the path must name an
    // existing file.
    EXPECT_TRUE (fileExists (self)) << self;
}

// A bundle installed as a symbolic link: the folder beside the link is looked for first, then the
// one beside the real bundle; an LV2 bundle's own inside folder comes last. The first that exists
// is the default.
TEST (Platform, InstrumentFolderOfALinkedBundle)
{
    namespace fs = std::filesystem;
    // The process id keeps concurrent runs apart, and remove_all clears anything left from an
    // earlier run.
    const auto root = fs::temp_directory_path() / ("lrx-linked-" + std::to_string (::getpid()));
    fs::remove_all (root);
    fs::create_directories (root / "opt" / "Player.lv2");
    fs::create_directories (root / "home" / ".lv2");
    fs::create_directory_symlink (root / "opt" / "Player.lv2", root / "home" / ".lv2" / "Player.lv2");

    const auto linked = (root / "home" / ".lv2" / "Player.lv2").string();
    const auto besideLink = (root / "home" / ".lv2" / "Player.instruments").string();
    const auto besideReal = (root / "opt" / "Player.instruments").string();
    const auto inside = (root / "home" / ".lv2" / "Player.lv2" / "Player.instruments").string();

    EXPECT_EQ (instrumentFolderCandidates (linked), (std::vector<std::string> { besideLink, besideReal, inside }));
    // With no candidate present, the first candidate, beside the link, is returned.
    EXPECT_EQ (findInstrumentFolder (linked), besideLink) << "none exists: the usual place";

    fs::create_directory (root / "opt" / "Player.lv2" / "Player.instruments");
    // Created inside the real bundle, this folder is seen through the link as the inside
    // candidate, the last in order.
    EXPECT_EQ (findInstrumentFolder (linked), inside);

    fs::create_directory (besideReal);
    EXPECT_EQ (findInstrumentFolder (linked), besideReal);

    fs::create_directory (besideLink);
    EXPECT_EQ (findInstrumentFolder (linked), besideLink);

    // A plain library has one place, and no module none.
    EXPECT_EQ (instrumentFolderCandidates ("/nowhere/Player.so"), (std::vector<std::string> { "/nowhere/Player.instruments" }));
    // An empty module path gives no candidates at all.
    EXPECT_TRUE (instrumentFolderCandidates ("").empty());

    fs::remove_all (root);
}
