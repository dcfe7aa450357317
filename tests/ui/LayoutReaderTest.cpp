// The layout reader on small layouts: root, defaults, every attribute per kind, colour keys,
// combo items, the image section and the bounds on hostile layouts.

#include "ui/layout/LayoutReader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using lrx::LayoutControl;
using lrx::LayoutControlKind;
using lrx::LayoutReader;

namespace
{
    // A static call: the Result carries ok, the parsed layout, and an error title and message for
    // failures.
    LayoutReader::Result read (const std::string& text) { return LayoutReader::read (text); }

    // The one control of a layout, which must read.
    LayoutControl control (const std::string& element)
    {
        // The element is wrapped in a player root so that one control can be read on its own.
        const auto r = read ("<player>" + element + "</player>");
        EXPECT_TRUE (r.ok) << r.errorMessage;
        EXPECT_EQ (r.layout.controls.size(), 1u) << element;
        // When no control was built, a default control is returned so the caller can still read
        // fields after the failures above are reported, instead of indexing an empty vector.
        return r.layout.controls.empty() ? LayoutControl {} : r.layout.controls.front();
    }

    // Only the PNG header prefix is encoded. The image tests below show that the reader keeps this
    // prefix as an image with its width and height.
    juce::String encodedPng (std::uint32_t w, std::uint32_t h)
    {
        const std::uint8_t header[] { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                      (std::uint8_t) (w >> 24), (std::uint8_t) (w >> 16), (std::uint8_t) (w >> 8), (std::uint8_t) w,
                                      (std::uint8_t) (h >> 24), (std::uint8_t) (h >> 16), (std::uint8_t) (h >> 8), (std::uint8_t) h,
                                      8, 6, 0, 0, 0 };
        // The framework's MemoryBlock base64 form is a byte count, a dot, then the data;
        // decodeBase64Block parses that form.
        return juce::MemoryBlock (header, sizeof (header)).toBase64Encoding();
    }

    std::string image (const std::string& id, std::uint32_t w, std::uint32_t h)
    {
        // The tag is the image id, so image ("3", 8, 8) gives <3>…</3>.
        return "<" + id + ">" + encodedPng (w, h).toStdString() + "</" + id + ">";
    }

    // Tests whether the reader stored the attribute at all. Reading a missing property with []
    // gives a void value, which would hide whether the attribute was stored.
    bool stored (const LayoutControl& c, const char* key) { return c.properties.contains (juce::Identifier (key)); }
}

TEST (LayoutReader, RootTagAnyCaseAndItsErrors)
{
    // The root tag is matched in any case, and width and height are optional.
    for (const auto* root : { "<player/>", "<PLAYER/>", "<Player width='300' height='100'/>" })
        EXPECT_TRUE (read (root).ok) << root;

    // Empty text and unbalanced tags both fail as XML format errors. A well-formed document with
    // another root fails under a different title with a fixed message.
    const auto empty = read ("");
    EXPECT_FALSE (empty.ok);
    EXPECT_EQ (empty.errorTitle, "Layout XML Format Error");
    EXPECT_TRUE (empty.errorMessage.isNotEmpty());

    const auto broken = read ("<player><knob x='1'></player>");
    EXPECT_FALSE (broken.ok);
    EXPECT_EQ (broken.errorTitle, "Layout XML Format Error");

    const auto other = read ("<panel/>");
    EXPECT_FALSE (other.ok);
    EXPECT_EQ (other.errorTitle, "Tessaly");
    EXPECT_EQ (other.errorMessage, "No Player Node found");
}

TEST (LayoutReader, PanelAndControlDefaults)
{
    // The website attribute is copied verbatim.
    const auto r = read ("<player website='https://example.org/'><knob/><nonsense x='3'/></player>");
    ASSERT_TRUE (r.ok);
    EXPECT_EQ (r.layout.width, 600);
    EXPECT_EQ (r.layout.height, 250);
    EXPECT_EQ (r.layout.website, "https://example.org/");
    ASSERT_EQ (r.layout.controls.size(), 1u); // unknown tags make nothing
    const auto& k = r.layout.controls[0];
    EXPECT_EQ (k.kind, LayoutControlKind::knob);
    // The four numbers are compared as vectors so that one failure shows all of them.
    EXPECT_EQ (std::vector<int> ({ k.x, k.y, k.width, k.height }), std::vector<int> ({ 0, 0, 50, 50 }));
    EXPECT_EQ (k.imageId, -1);
    // refused lists what the reader left out or cut down; here nothing is listed.
    EXPECT_TRUE (r.layout.refused.isEmpty());
}

TEST (LayoutReader, TagsSelectKindsWithoutRegardToCase)
{
    // Mixed-case, lower-case and upper-case spellings all map to the same kind.
    const std::pair<const char*, LayoutControlKind> tags[] {
        { "Label", LayoutControlKind::label }, { "label", LayoutControlKind::label }, { "KEYBOARD", LayoutControlKind::keyboard },
        { "knob", LayoutControlKind::knob },   { "combo", LayoutControlKind::combo }, { "Button", LayoutControlKind::button },
        { "button", LayoutControlKind::button }, { "Fader", LayoutControlKind::fader }, { "meter", LayoutControlKind::meter },
        { "VU", LayoutControlKind::vu },
    };

    // control() also checks that exactly one control came out of each tag.
    for (const auto& [tag, kind] : tags)
        EXPECT_EQ (control (std::string ("<") + tag + "/>").kind, kind) << tag;
}

TEST (LayoutReader, ImageAttributeIsStoredPerKind)
{
    // Always on faders, meters and VU meters (-1 when absent); on knobs and buttons only when set.
    EXPECT_EQ ((int) control ("<fader/>").properties["1"], -1);
    EXPECT_EQ ((int) control ("<meter/>").properties["1"], -1);
    EXPECT_EQ ((int) control ("<vu 1='4'/>").properties["1"], 4);
    EXPECT_FALSE (stored (control ("<knob/>"), "1"));
    // On a button, -1 counts as not set, so 0 is the lowest value that is stored.
    EXPECT_FALSE (stored (control ("<button 1='-1'/>"), "1"));
    EXPECT_EQ ((int) control ("<button 1='0'/>").properties["1"], 0);
    // Labels drop the image attribute entirely.
    EXPECT_FALSE (stored (control ("<label 1='3'/>"), "1"));
}

TEST (LayoutReader, ControlNumberAndGroupMask)
{
    struct Case { const char* element; int number; const char* storedAs; };
    // Attribute "2" takes its leading digits: "12abc" gives 12, stored as "12". Text with no
    // leading digits gives 0, and a negative value is stored as its own text.
    const Case cases[] {
        { "<knob 2='274'/>", 274, "274" },
        { "<knob 2='12abc'/>", 12, "12" },
        { "<button 2='https://example.org'/>", 0, "0" },  // no leading digits
        { "<button 2='-5'/>", -5, "-5" },                  // negative: the text itself
        { "<knob/>", -1, nullptr },
    };

    for (const auto& c : cases)
    {
        const auto k = control (c.element);
        EXPECT_EQ (k.controlNumber, c.number) << c.element;

        // A null storedAs marks the absent case, where controlNumber is -1 and nothing is stored.
        if (c.storedAs == nullptr)
        {
            EXPECT_FALSE (stored (k, "2")) << c.element;
        }
        else
        {
            EXPECT_EQ (k.properties["2"].toString(), c.storedAs) << c.element;
        }
    }

    // A negative number stays a string value while a positive one becomes an int, so readers of
    // the property must accept both types.
    EXPECT_TRUE (control ("<button 2='-5'/>").properties["2"].isString());
    EXPECT_TRUE (control ("<button 2='5'/>").properties["2"].isInt());

    // Attribute "9" is kept only from 0 upward; -1 or no attribute leaves it out.
    EXPECT_FALSE (stored (control ("<knob 9='-1'/>"), "9"));
    EXPECT_FALSE (stored (control ("<knob/>"), "9"));
    EXPECT_EQ (control ("<knob 9='5'/>").properties["9"].toString(), "5");
    EXPECT_EQ (control ("<knob 9='0'/>").properties["9"].toString(), "0");
}

TEST (LayoutReader, KeyboardChannelRangeAndNames)
{
    // Attribute "2" is the MIDI channel here, "4" is a low,high note range kept as its text, and
    // "3" is a boolean.
    const auto k = control ("<keyboard 2='2' 4='36,95' 3='true'/>");
    EXPECT_EQ (k.midiChannel, 2);
    EXPECT_TRUE (k.hasRange);
    EXPECT_EQ (k.rangeLow, 36);
    EXPECT_EQ (k.rangeHigh, 95);
    EXPECT_EQ (k.properties["4"].toString(), "36,95");
    EXPECT_TRUE ((bool) k.properties["3"]);

    // A given channel is clamped to 1..16, so 0 becomes 1 and 40 becomes 16. Without the attribute
    // the channel stays 0.
    EXPECT_EQ (control ("<keyboard 2='0'/>").midiChannel, 1);
    EXPECT_EQ (control ("<keyboard 2='40'/>").midiChannel, 16);
    EXPECT_EQ (control ("<keyboard/>").midiChannel, 0); // the framework's default
    EXPECT_FALSE ((bool) control ("<keyboard/>").properties["3"]);

    // Each end of the range is clamped to the MIDI note range 0..127.
    const auto clamped = control ("<keyboard 4='-20,300'/>");
    EXPECT_EQ (clamped.rangeLow, 0);
    EXPECT_EQ (clamped.rangeHigh, 127);

    const auto noComma = control ("<keyboard 4='40'/>");
    EXPECT_EQ (noComma.rangeLow, 0); // "40" and 0, reversed into order
    EXPECT_EQ (noComma.rangeHigh, 40);

    // Empty range text counts as no range and is not stored.
    EXPECT_FALSE (control ("<keyboard 4=''/>").hasRange);
    EXPECT_FALSE (stored (control ("<keyboard 4=''/>"), "4"));
}

TEST (LayoutReader, VuRangeAndFrames)
{
    // VU ranges are not clamped to note numbers: -40 is kept. Attribute "11" gives the frame
    // count.
    const auto v = control ("<vu 4='-40,3' 11='30'/>");
    EXPECT_EQ (v.rangeLow, -40);
    EXPECT_EQ (v.rangeHigh, 3);
    EXPECT_EQ (v.frameCount, 30);
    EXPECT_EQ ((int) v.properties["11"], 30);

    EXPECT_FALSE (stored (control ("<vu/>"), "11"));
    EXPECT_FALSE (stored (control ("<knob 11='8'/>"), "11")); // a plain knob has no strip
    // With an image attribute set, the knob keeps its frame count.
    EXPECT_EQ ((int) control ("<knob 1='2' 11='8'/>").properties["11"], 8);
}

TEST (LayoutReader, LabelAttributes)
{
    // Label defaults: justification 0, font "<Sans-Serif>", height 12, empty text, and no flag
    // "3".
    const auto plain = control ("<label/>");
    EXPECT_EQ ((int) plain.properties["5"], 0);
    EXPECT_EQ (plain.properties["6"].toString(), "<Sans-Serif>");
    EXPECT_DOUBLE_EQ ((double) plain.properties["7"], 12.0);
    EXPECT_EQ (plain.properties["8"].toString(), "");
    EXPECT_FALSE (stored (plain, "3"));

    const auto l = control ("<label 5='36' 6='Serif' 7='20000' 8='Hello'/>");
    EXPECT_EQ (l.justification, 36);
    EXPECT_EQ (l.fontName, "Serif");
    // Font heights are bounded: 20000 becomes 10000 here, and 0 becomes 0.1 below.
    EXPECT_FLOAT_EQ (l.fontHeight, 10000.0f);
    EXPECT_EQ (l.text, "Hello");
    EXPECT_FLOAT_EQ (control ("<label 7='0'/>").fontHeight, 0.1f);
}

TEST (LayoutReader, ButtonNotesAndToggles)
{
    struct Case { const char* element; bool hasNote; int note; };
    // A present note attribute is always stored. 0 and non-numeric text both become 60, while
    // empty text counts as no note.
    const Case cases[] {
        { "<button 10='64'/>", true, 64 },
        { "<button 10='0'/>", true, 60 },
        { "<button 10='abc'/>", true, 60 },
        { "<button 10=''/>", false, 60 },
        { "<button/>", false, 60 },
    };

    for (const auto& c : cases)
    {
        const auto b = control (c.element);
        EXPECT_EQ (b.hasNote, c.hasNote) << c.element;
        EXPECT_EQ (stored (b, "10"), c.hasNote) << c.element;

        if (c.hasNote)
        {
            // The value is checked only when stored, since an absent key reads as void.
            EXPECT_EQ ((int) b.properties["10"], c.note) << c.element;
        }
    }

    // "3" sets the button's flag, and "8" is kept as the button's text.
    EXPECT_TRUE (control ("<button 3='1'/>").flag);
    EXPECT_FALSE ((bool) control ("<button/>").properties["3"]);
    EXPECT_EQ (control ("<button 8='Load'/>").properties["8"].toString(), "Load");
}

TEST (LayoutReader, ColourKeysAreAppliedInTableOrderAndStoredAsHex)
{
    // The attribute names pass through the reader's table to different colour ids. The output
    // follows table order, not attribute order: 16782198 comes out first. "ff" is not padded with
    // an alpha byte and reads as 0x000000ff.
    const auto k = control ("<knob 16782197='7fdadadc' 16782198='66dfc4c4' 16777957='0000ff' 16777000='ff'/>");
    ASSERT_EQ (k.colours.size(), 3u); // unknown numeric names are ignored
    EXPECT_EQ (k.colours[0].colourId, 0x1001312);
    EXPECT_EQ (k.colours[0].argb, 0x66dfc4c4u);
    EXPECT_EQ (k.colours[1].colourId, 0x1001311);
    EXPECT_EQ (k.colours[2].colourId, 0x1000281);
    EXPECT_EQ (k.colours[2].argb, 0xffu);
    EXPECT_EQ (k.properties["16777957"].toString(), "ff");
    EXPECT_FALSE (stored (k, "16777000"));

    // Non-hex characters are skipped; the last eight digits count.
    EXPECT_EQ (control ("<label 16777957='#FF-00-00-FF'/>").colours[0].argb, 0xff0000ffu);
    // The stored text is the hex digits in lower case.
    EXPECT_EQ (control ("<label 16777957='FF0000FF'/>").properties["16777957"].toString(), "ff0000ff");
}

TEST (LayoutReader, ComboItemsFollowTheControlNumber)
{
    // Item lists are chosen by the control number. Numbers without a list, such as 8, and a combo
    // with no number get no items.
    EXPECT_EQ (control ("<combo 2='1'/>").comboItems.joinIntoString ("|"), "Low|Mid|High");
    EXPECT_EQ (control ("<combo 2='4'/>").comboItems.size(), 5);
    EXPECT_EQ (control ("<combo 2='7'/>").comboItems[2], "High Pass");
    EXPECT_EQ (control ("<combo 2='100'/>").comboItems[5], "Manual");
    EXPECT_EQ (control ("<combo 2='101'/>").comboItems[3], "Total Random");
    EXPECT_EQ (control ("<combo 2='102'/>").comboItems.joinIntoString (","), "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16");
    EXPECT_EQ (control ("<combo 2='200'/>").comboItems.size(), 14);
    EXPECT_EQ (control ("<combo 2='201'/>").comboItems[13], "1/64 Triplet (1/96)");
    EXPECT_TRUE (control ("<combo 2='8'/>").comboItems.isEmpty());
    EXPECT_TRUE (control ("<combo/>").comboItems.isEmpty());
}

TEST (LayoutReader, ImagesKeepTheirIdsAndOrder)
{
    // Two images share id "3". "not base64" and "4....." cannot be decoded.
    const auto r = read ("<player><Images>" + image ("3", 40, 400) + image ("3", 8, 8) + "<7>not base64</7>"
                         + "<9>4.....</9>" + image ("12", 34, 17) + "</Images><knob 1='3'/></player>");
    ASSERT_TRUE (r.ok);
    ASSERT_EQ (r.layout.images.size(), 3u); // undecodable ones are left out, silently
    EXPECT_EQ (r.layout.images[0].id, "3");
    // The first "3" keeps its own 40 x 400 size; the second "3" is added after it and does not
    // replace it.
    EXPECT_EQ (r.layout.images[0].height, 400);
    EXPECT_EQ (r.layout.images[1].id, "3");
    EXPECT_EQ (r.layout.images[2].id, "12");
    EXPECT_TRUE (r.layout.refused.isEmpty());
}

TEST (LayoutReader, Base64MatchesTheFrameworkEncoding)
{
    juce::MemoryBlock original;

    // Each append copies one byte of the int i, giving 1000 bytes of varied data.
    for (int i = 0; i < 1000; ++i)
        original.append (&i, 1);

    const auto text = original.toBase64Encoding();
    // The second argument caps the decoded size. 1 << 20 is far above 1000, while 999 at the end
    // is one byte short and is refused.
    const auto decoded = LayoutReader::decodeBase64Block (text, 1 << 20);
    ASSERT_TRUE (decoded.has_value());
    EXPECT_EQ (*decoded, original);

    // Line breaks inside the text are skipped.
    const auto wrapped = LayoutReader::decodeBase64Block (text.substring (0, 40) + "\n  " + text.substring (40), 1 << 20);
    ASSERT_TRUE (wrapped.has_value());
    EXPECT_EQ (*wrapped, original);

    // The bad inputs are: empty text, no dot, no count, a negative count, an overflowing count, a
    // count larger than the data, and a non-digit before the count.
    for (const auto* bad : { "", "abc", ".AAAA", "-4.AAAA", "99999999999.AAA", "1000.AAAA", "x1.AA" })
        EXPECT_FALSE (LayoutReader::decodeBase64Block (bad, 1 << 20).has_value()) << bad;

    EXPECT_FALSE (LayoutReader::decodeBase64Block (text, 999).has_value());
}

TEST (LayoutReader, HostileLayoutsAreBoundedAndSaySo)
{
    // Oversized pictures are left out before decoding, and listed.
    const auto huge = read ("<player><images>" + image ("1", 16384, 16384) + image ("2", 100, 6000) + "</images></player>");
    ASSERT_TRUE (huge.ok);
    ASSERT_EQ (huge.layout.images.size(), 1u);
    EXPECT_EQ (huge.layout.images[0].id, "2");
    ASSERT_EQ (huge.layout.refused.size(), 1);
    EXPECT_TRUE (huge.layout.refused[0].contains ("16384 x 16384"));

    // All pictures together are bounded too.
    std::string many = "<player><images>";

    // Each 4096 x 4096 picture passes alone, but the total cap admits only three, and the other
    // two are listed.
    for (int i = 0; i < 5; ++i)
        many += image (std::to_string (i), 4096, 4096);

    const auto total = read (many + "</images></player>");
    EXPECT_EQ (total.layout.images.size(), 3u);
    EXPECT_EQ (total.layout.refused.size(), 2);

    // Sizes are limited.
    const auto wide = read ("<player width='100000' height='-4'><knob x='-99999' y='99999' width='99999' height='-3'/></player>");
    ASSERT_TRUE (wide.ok);
    EXPECT_EQ (wide.layout.width, LayoutReader::maxPanelSide);
    EXPECT_EQ (wide.layout.height, 1);
    EXPECT_EQ (wide.layout.refused.size(), 1);
    const auto& k = wide.layout.controls[0];
    EXPECT_EQ (k.x, -LayoutReader::maxPosition);
    EXPECT_EQ (k.y, LayoutReader::maxPosition);
    EXPECT_EQ (k.width, LayoutReader::maxControlSide);
    EXPECT_EQ (k.height, 0);

    // Too many controls: the first ones are built, the rest listed.
    std::string crowd = "<player>";

    // Ten knobs over maxControls are cut, not refused whole; a refused entry gives the surplus
    // count.
    for (int i = 0; i < LayoutReader::maxControls + 10; ++i)
        crowd += "<knob/>";

    const auto crowded = read (crowd + "</player>");
    ASSERT_TRUE (crowded.ok);
    EXPECT_EQ ((int) crowded.layout.controls.size(), LayoutReader::maxControls);
    EXPECT_TRUE (crowded.layout.refused.joinIntoString (" ").contains ("10 controls"));
}

TEST (LayoutReader, LayoutsBeyondTheParserLimitsAreRefusedWhole)
{
    // Whole-document refusals share the format-error title and a message containing "refused".
    auto refused = [] (const std::string& text) {
        const auto r = read (text);
        EXPECT_FALSE (r.ok);
        EXPECT_EQ (r.errorTitle, "Layout XML Format Error");
        EXPECT_TRUE (r.errorMessage.contains ("refused")) << r.errorMessage;
    };

    std::string deep = "<player>";

    // 100000 unclosed elements exceed the nesting limit before parsing.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";

    refused (deep);

    // Comments and quoted values cannot hide the nesting from the count.
    std::string hidden = "<player>";

    // Each piece hides "/>" in a quoted value and "</a>" in a comment, so a scan that trusted them
    // would see balanced tags; the true depth is still 1000.
    for (int i = 0; i < 1000; ++i)
        hidden += "<a x=\"/>\"><!-- </a> -->";

    refused (hidden);

    std::string crowd = "<player>";

    // 20000 knobs exceed the document's element limit and are refused whole, unlike the
    // maxControls + 10 case, which is trimmed.
    for (int i = 0; i < 20000; ++i)
        crowd += "<knob/>";

    refused (crowd + "</player>");
    // A DOCTYPE with entity definitions is refused.
    refused ("<!DOCTYPE player [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><player 8=\"&b;\"/>");
    // Text one byte over maxTextBytes is refused even when it is all spaces.
    refused (std::string (LayoutReader::maxTextBytes + 1, ' '));

    // A processing instruction followed by text inside an element hangs the framework's parser
    // (found by the fuzzer); the declaration before the root stays fine.
    refused ("<player><label/><?x?>text</player>");
    EXPECT_TRUE (read ("<?xml version='1.0'?><?other?><!-- c --><player><label/></player>").ok);

    // Ordinary nesting (the image section) is fine.
    EXPECT_EQ (LayoutReader::elementNesting ("<player><images><1>x</1></images><knob/></player>", 32), 3);
    // The declaration, the comment, the quoted '>' and the CDATA add no depth, so the result is 1.
    EXPECT_EQ (LayoutReader::elementNesting ("<?xml version='1.0'?><!-- <a><a> --><p a='>'><![CDATA[<b>]]></p>", 32), 1);
}

TEST (LayoutReader, TheBuiltInDefaultLayout)
{
    // LRX_RESOURCES_DIR is a build-time path. If the file is missing, the text is empty and the
    // read fails with its message.
    std::ifstream file (LRX_RESOURCES_DIR "/default-layout.xml");
    std::stringstream text;
    text << file.rdbuf();
    const auto r = read (text.str());
    ASSERT_TRUE (r.ok) << r.errorMessage;
    EXPECT_EQ (r.layout.width, 593);
    EXPECT_EQ (r.layout.height, 242);
    EXPECT_TRUE (r.layout.images.empty());
    ASSERT_EQ (r.layout.controls.size(), 12u);

    // Controls are indexed in document order.
    const auto& label = r.layout.controls[0];
    EXPECT_EQ (label.kind, LayoutControlKind::label);
    EXPECT_EQ ((int) label.properties["2"], 1);
    EXPECT_EQ (label.colours.at (0).argb, 0xffffffffu);

    const auto& keyboard = r.layout.controls[2];
    EXPECT_EQ (keyboard.kind, LayoutControlKind::keyboard);
    EXPECT_EQ (keyboard.rangeLow, 36);
    EXPECT_EQ (keyboard.rangeHigh, 95);

    const auto& button = r.layout.controls[9];
    EXPECT_EQ (button.kind, LayoutControlKind::button);
    EXPECT_EQ (button.imageId, 0);
    EXPECT_EQ (button.controlNumber, 9);

    EXPECT_EQ (r.layout.controls[11].kind, LayoutControlKind::meter);
    EXPECT_EQ (r.layout.controls[11].controlNumber, 2);
}

TEST (LayoutReader, TheFuzzSeedWithEveryKind)
{
    // The seed is hand-written in the stored format, so it checks the encoding from outside too.
    std::ifstream file (LRX_FUZZ_SEEDS_DIR "/layout/every-kind.xml");
    std::stringstream text;
    text << file.rdbuf();
    const auto r = read (text.str());
    ASSERT_TRUE (r.ok) << r.errorMessage;
    ASSERT_EQ (r.layout.images.size(), 2u);
    EXPECT_EQ (r.layout.images[0].width, 40);
    EXPECT_EQ (r.layout.images[0].height, 400);
    EXPECT_EQ (r.layout.images[1].width, 34);
    EXPECT_EQ (r.layout.controls.size(), 10u);
}

TEST (LayoutReader, BytesThatAreNotUtf8AreReadAsLatin1)
{
    // A truncated multi-byte sequence just before the end of an attribute, which the fuzzer found
    // to send the parser past the end of the text.
    const auto r = read ("<player><label 8=\"caf\xe9\" 2=\"1\"/><label 8=\"\xf0\x9f\"/></player>");
    ASSERT_TRUE (r.ok);
    ASSERT_EQ (r.layout.controls.size(), 2u);
    EXPECT_EQ (r.layout.controls[0].text, juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9")));
    // The attribute after the re-read text is still parsed, so decoding resumes at the right
    // place.
    EXPECT_EQ (r.layout.controls[0].controlNumber, 1);
}
