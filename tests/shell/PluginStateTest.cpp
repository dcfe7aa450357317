/*
 * Exercises pluginState, which writes an instrument's path and settings into a block, parses a
 * block back into a path and a settings part, and applies that part to another instrument. The
 * layout is the path as UTF-8 up to a NUL, then the instrument record, a group count, the current
 * group and the group records. parse refuses blocks that break this layout. apply copies only set
 * byte ranges of the instrument record, and group state only when the group counts agree.
 */
#include "shell/PluginState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace lrx;

namespace
{
    // An instrument whose records all differ from the defaults, so every copied range shows.
    void makeDistinct (MInstrument& instrument, int groups)
    {
        // clear leaves no groups, so exactly the requested number are created, named "A", "B" and
        // so on.
        instrument.clear();
        for (int i = 0; i < groups; ++i)
            instrument.createGroup (std::string (1, (char) ('A' + i)));

        // Each 32-bit word of the instrument record gets 0x1000 plus its index, so every word is
        // distinct and a copied word can be told from a kept one.
        auto* words = reinterpret_cast<std::uint32_t*> (&instrument.model().settings);
        for (size_t i = 0; i < sizeof (MInstrumentSettings) / 4; ++i)
            words[i] = 0x1000u + (std::uint32_t) i;
    }

    juce::MemoryBlock settingsPart (const MInstrument& instrument)
    {
        juce::MemoryBlock state;
        pluginState::write (instrument, "/lib/piano.lrx", state);
        auto parsed = pluginState::parse (state.getData(), state.getSize());
        EXPECT_TRUE (parsed.has_value());
        // Only the bytes after the path's NUL are returned, the form apply takes.
        return parsed->settings;
    }
}

TEST (PluginState, ParseRefusesMalformedStates)
{
    MInstrument instrument;
    juce::MemoryBlock state;
    pluginState::write (instrument, juce::String::fromUTF8 ("/bibliothek/Flügel ピアノ.lrx"), state);

    const auto parsed = pluginState::parse (state.getData(), state.getSize());
    ASSERT_TRUE (parsed.has_value());
    EXPECT_EQ (parsed->path, juce::String::fromUTF8 ("/bibliothek/Flügel ピアノ.lrx"));
    // 592 + 8 + 580: the instrument record, count and current group as two 4-byte values, and the
    // default instrument's one group record.
    EXPECT_EQ (parsed->settings.getSize(), 592u + 8u + 580u);

    // No NUL at all, a truncated group record, a negative group count, nothing.
    const std::string noNul (100, 'a');
    EXPECT_FALSE (pluginState::parse (noNul.data(), noNul.size()).has_value());
    // Dropping the last byte leaves the final group record one byte short.
    EXPECT_FALSE (pluginState::parse (state.getData(), state.getSize() - 1).has_value());
    EXPECT_FALSE (pluginState::parse (nullptr, 0).has_value());

    juce::MemoryBlock negative (state);
    // The offset of the path's terminating NUL, from which the record fields are located.
    const auto nulAt = (size_t) (static_cast<const char*> (std::memchr (negative.getData(), 0, negative.getSize())) - static_cast<const char*> (negative.getData()));
    const std::int32_t minusOne = -1;
    // nulAt + 1 + 592 is the group count, just past the instrument record, and -1 there must be
    // refused.
    std::memcpy (static_cast<char*> (negative.getData()) + nulAt + 1 + 592, &minusOne, 4);
    EXPECT_FALSE (pluginState::parse (negative.getData(), negative.getSize()).has_value());

    // A path that is not UTF-8 (a lone continuation byte, a cut sequence).
    for (const std::string& badPath : { std::string ("/a\x80" "b.lrx"), std::string ("/a\xe3\x83" ".lrx") })
    {
        juce::MemoryBlock bad (badPath.data(), badPath.size());
        // The bad path replaces the original but keeps its NUL and every record, so only the
        // path's encoding is at fault.
        bad.append (static_cast<const char*> (state.getData()) + nulAt, state.getSize() - nulAt);
        EXPECT_FALSE (pluginState::parse (bad.getData(), bad.getSize()).has_value()) << badPath;
    }

    // A state taken before any load is the NUL and the records: it parses to an empty path.
    juce::MemoryBlock empty;
    pluginState::write (instrument, {}, empty);
    const auto parsedEmpty = pluginState::parse (empty.getData(), empty.getSize());
    ASSERT_TRUE (parsedEmpty.has_value());
    EXPECT_TRUE (parsedEmpty->path.isEmpty());

    // A path longer than the limit is cut at a character boundary and still ends in its NUL.
    juce::String longPath ("/");
    // Each "ü" takes two UTF-8 bytes, so the loop stops at 1 + 2 × 2500 = 5001 bytes.
    while (longPath.getNumBytesAsUTF8() < 5000)
        longPath << juce::String::fromUTF8 ("ü");
    juce::MemoryBlock longState;
    pluginState::write (instrument, longPath, longState);
    const auto parsedLong = pluginState::parse (longState.getData(), longState.getSize());
    ASSERT_TRUE (parsedLong.has_value());
    // 4095 = 1 + 2 × 2047 bytes of whole characters, and one more byte would split a "ü". The
    // prefix check shows nothing but the tail was lost.
    EXPECT_EQ (parsedLong->path.getNumBytesAsUTF8(), 4095u);
    EXPECT_TRUE (longPath.startsWith (parsedLong->path));
}

TEST (PluginState, ApplyCopiesThePlayingFieldsOnly)
{
    MInstrument saved;
    makeDistinct (saved, 2);
    const auto settings = settingsPart (saved);

    MInstrument target;
    target.clear();
    target.createGroup ("A");
    target.createGroup ("B");
    const auto before = target.model().settings;

    // Both instruments have two groups, so group state is restored too, but the checks below look
    // only at the instrument record.
    ASSERT_TRUE (pluginState::apply (target, settings));

    const auto* got = reinterpret_cast<const unsigned char*> (&target.model().settings);
    const auto* want = reinterpret_cast<const unsigned char*> (&saved.model().settings);
    const auto* old = reinterpret_cast<const unsigned char*> (&before);

    auto taken = [] (size_t offset)
    {
        // Byte ranges of the instrument record that apply takes from the saved state; every other
        // word must keep the target's value.
        return (offset >= 32 && offset < 76) || (offset >= 80 && offset < 88)
            || (offset >= 92 && offset < 100) || (offset >= 108 && offset < 192);
    };

    // Steps in 4-byte words, matching the words makeDistinct wrote.
    for (size_t offset = 0; offset < sizeof (MInstrumentSettings); offset += 4)
    {
        if (taken (offset))
            EXPECT_EQ (std::memcmp (got + offset, want + offset, 4), 0) << "offset " << offset;
        else
            EXPECT_EQ (std::memcmp (got + offset, old + offset, 4), 0) << "offset " << offset;
    }

    // panelColour (100), clipOutput (104) and the streaming fields stay with the file.
    EXPECT_EQ (target.model().settings.panelColour, before.panelColour);
    EXPECT_EQ (target.model().settings.voiceCount, before.voiceCount);
}

TEST (PluginState, GroupsAreRestoredOnlyWhenTheCountMatches)
{
    MInstrument saved;
    saved.clear();
    for (auto name : { "A", "B", "C" })
        saved.createGroup (name);
    saved.model().getGroup (0)->settings.gainDb = -12.0f;
    saved.model().getGroup (1)->settings.active = 1;
    saved.model().getGroup (2)->settings.active = 1;
    saved.model().getGroup (2)->settings.tune = 5.0f;
    saved.model().setCurrentGroup (2);
    const auto settings = settingsPart (saved);

    MInstrument same;
    same.clear();
    for (auto name : { "a", "b", "c" })
        same.createGroup (name);
    // Group 0 is active before apply, and afterwards only groups 1 and 2 are, as saved, so
    // activation follows the saved active flags.
    same.player().activateGroup (same.model().getGroup (0));

    ASSERT_TRUE (pluginState::apply (same, settings));
    EXPECT_FLOAT_EQ (same.model().getGroup (0)->settings.gainDb, -12.0f);
    EXPECT_FLOAT_EQ (same.model().getGroup (2)->settings.tune, 5.0f);
    // The active groups are compared as an ordered vector, group 1 then group 2.
    EXPECT_EQ (same.player().getActiveGroups(), (std::vector<MGroup*> { same.model().getGroup (1), same.model().getGroup (2) }));
    EXPECT_EQ (same.model().getGroup (0)->settings.active, 0);
    EXPECT_EQ (same.model().getCurrentGroup(), same.model().getGroup (2));

    MInstrument more;
    more.clear();
    for (auto name : { "a", "b", "c", "d" })
        more.createGroup (name);
    // Four groups against three saved: apply still succeeds, but group settings, active groups and
    // the current group stay as they were.
    more.player().activateGroup (more.model().getGroup (3));
    more.model().setCurrentGroup (1);

    ASSERT_TRUE (pluginState::apply (more, settings));
    EXPECT_FLOAT_EQ (more.model().getGroup (0)->settings.gainDb, 0.0f);
    EXPECT_EQ (more.player().getActiveGroups(), (std::vector<MGroup*> { more.model().getGroup (3) }));
    EXPECT_EQ (more.model().getCurrentGroup(), more.model().getGroup (1));
}
