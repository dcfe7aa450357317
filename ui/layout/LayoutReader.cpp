/*
 * Turns a player layout's XML text into a PlayerLayout that describes its controls and pictures.
 * read first checks the raw bytes with refusalOfText, which looks at size, '>' count, processing
 * instructions and nesting before the parser ever sees them. It then converts the bytes to a
 * string, refuses document types, parses, and walks the root's children. Images elements go to
 * readImages, which decodes each picture with decodeBase64Block and admits it only if its header
 * size fits the pixel limits. Known control tags go to readControl, whose small readers fill both
 * typed fields and the property set, with every number read through leadingInteger. Layouts that
 * exceed the count limits are not refused: the extra parts are left out and named in refused.
 */
#include "LayoutReader.h"

#include "ImageHeader.h"

namespace lrx
{

// Each attribute name is the id plus 100 written in decimal, and readColours walks this array in
// order, so this order is also the order of a control's colours.
const std::array<int, 15> LayoutReader::layoutColourIds {
    0x1001312, 0x1001311,                                  // slider outline, fill
    0x1000100, 0x1000101,                                  // text button, button on
    0x1000281,                                             // label text
    0x1005000, 0x1005001, 0x1005003, 0x1005004, 0x1005002, // keyboard white, black, over, down, lines
    0x1000a00, 0x1000c00, 0x1000d00, 0x1000e00, 0x1000b00  // combo text, outline, button, arrow, back
};

namespace
{
    // A layout with more '>' characters than this is refused as a whole before parsing.
    constexpr int maxClosingBrackets = 8000;

    // A lower-case tag name paired with the control kind it makes.
    struct KindTag
    {
        const char* tag;
        LayoutControlKind kind;
    };

    // Tags are matched without regard to case, so <Knob> and <KNOB> both make a knob. Tags not
    // listed here are skipped by read without being counted.
    constexpr KindTag kindTags[] {
        { "label", LayoutControlKind::label },   { "keyboard", LayoutControlKind::keyboard },
        { "knob", LayoutControlKind::knob },     { "combo", LayoutControlKind::combo },
        { "button", LayoutControlKind::button }, { "fader", LayoutControlKind::fader },
        { "meter", LayoutControlKind::meter },   { "vu", LayoutControlKind::vu },
    };

    // Linear scan in which the first case-insensitive match wins. Null means the element is not a
    // control.
    std::optional<LayoutControlKind> kindOfTag (const juce::String& tag)
    {
        for (const auto& k : kindTags)
            if (tag.equalsIgnoreCase (k.tag))
                return k.kind;

        return std::nullopt;
    }

    // Tells an absent attribute from an empty one; getStringAttribute alone gives an empty string
    // for both.
    std::optional<juce::String> attribute (const juce::XmlElement& e, juce::StringRef name)
    {
        if (e.hasAttribute (name))
            return e.getStringAttribute (name);

        return std::nullopt;
    }

    // A present attribute is parsed even when it holds no digits, so x="abc" gives 0, not the
    // fallback; only absence gives the fallback.
    int intAttribute (const juce::XmlElement& e, const char* name, int fallback)
    {
        if (const auto text = attribute (e, name))
            return LayoutReader::leadingInteger (*text);

        return fallback;
    }

    // Attribute names "0" to "11" as identifiers, built once on first use. Callers in this file
    // pass only 1 to 11.
    const juce::Identifier& key (int attribute)
    {
        static const juce::Identifier keys[] { "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11" };
        return keys[attribute];
    }

    // Kinds whose attribute "3" is read as a boolean and always stored, as false when absent.
    bool hasFlagAttribute (LayoutControlKind k)
    {
        return k == LayoutControlKind::button || k == LayoutControlKind::keyboard
            || k == LayoutControlKind::meter || k == LayoutControlKind::fader;
    }

    // Kinds that read a picture id from attribute "1". Knobs and buttons store it only when set;
    // the other three always store it.
    bool hasImageAttribute (LayoutControlKind k)
    {
        return k == LayoutControlKind::knob || k == LayoutControlKind::button || k == LayoutControlKind::fader
            || k == LayoutControlKind::meter || k == LayoutControlKind::vu;
    }

    // Label text placement: justification, font name and height.
    void readFont (const juce::XmlElement& e, LayoutControl& c)
    {
        auto& props = c.properties;

        // A present justification with no digits reads as 0, the same as absent.
        c.justification = intAttribute (e, "5", 0);
        c.fontName = e.getStringAttribute ("6", "<Sans-Serif>");
        c.fontHeight = (float) juce::jlimit (0.1, 10000.0, e.getDoubleAttribute ("7", 12.0));

        // jlimit compares with '<' only, so a NaN passes through the clamp unchanged. It is
        // replaced here by the 12-point default.
        if (! std::isfinite (c.fontHeight))
            c.fontHeight = 12.0f;

        // The property set receives the clamped values, not the attribute text.
        props.set (key (5), c.justification);
        props.set (key (6), c.fontName);
        props.set (key (7), (double) c.fontHeight);
    }

    // A keyboard's key range or a VU meter's decibel range, "low,high".
    void readRange (const juce::XmlElement& e, LayoutControl& c)
    {
        auto& props = c.properties;
        // Example: "21,108" gives low 21 and high 108.
        const auto range = e.getStringAttribute ("4");

        if (range.isNotEmpty())
        {
            c.hasRange = true;
            c.rangeLow = LayoutReader::leadingInteger (range.upToFirstOccurrenceOf (",", false, false));
            // Without a comma, high is 0: "88" on a keyboard gives 88..0, which the swap below
            // turns into 0..88.
            c.rangeHigh = range.containsChar (',')
                            ? LayoutReader::leadingInteger (range.fromFirstOccurrenceOf (",", false, false))
                            : 0;

            if (c.kind == LayoutControlKind::keyboard)
            {
                // MIDI note numbers: "-5,200" becomes 0..127.
                c.rangeLow = juce::jlimit (0, 127, c.rangeLow);
                c.rangeHigh = juce::jlimit (0, 127, c.rangeHigh);

                if (c.rangeHigh < c.rangeLow) // a reversed range shows the same keys
                    std::swap (c.rangeLow, c.rangeHigh);
            }
            else
            {
                // Decibels: far beyond any meter, and small enough for exact float steps.
                c.rangeLow = juce::jlimit (-1000, 1000, c.rangeLow);
                c.rangeHigh = juce::jlimit (-1000, 1000, c.rangeHigh);
            }

            // The raw text is stored, not the clamped numbers, so "200,-5" stays as written while
            // the fields hold 0..127.
            props.set (key (4), range);
        }
    }

    // The note a button plays, 60 when absent or 0.
    void readNote (const juce::XmlElement& e, LayoutControl& c)
    {
        auto& props = c.properties;

        // An empty "10" counts as absent: hasNote stays false and note keeps its default of 60.
        if (const auto noteText = attribute (e, "10"); noteText.has_value() && noteText->isNotEmpty())
        {
            c.hasNote = true;
            c.note = LayoutReader::leadingInteger (*noteText);

            // "0" and text without digits, such as "x", both read as 0 and so become 60. The
            // property stores this result, not the text.
            if (c.note == 0)
                c.note = 60;

            props.set (key (10), c.note);
        }
    }

    void readColours (const juce::XmlElement& e, LayoutControl& c)
    {
        auto& props = c.properties;

        // Only the colours present on the element are appended. A control with none has an empty
        // colours list and no colour properties.
        for (const auto id : LayoutReader::layoutColourIds)
        {
            if (const auto value = attribute (e, juce::String (id + 100)))
            {
                // getHexValue32 reads the hex digits of the text, so "ff336699" gives 0xff336699.
                // The property is stored again as the hex text of that value.
                const auto argb = (juce::uint32) value->getHexValue32();
                c.colours.push_back (LayoutControl::Colour { id, argb });
                props.set (juce::Identifier (juce::String (id + 100)), juce::String::toHexString (argb));
            }
        }
    }

    // The control number; a keyboard's number is its MIDI channel.
    void readControlNumber (const juce::XmlElement& e, LayoutControl& c)
    {
        auto& props = c.properties;

        if (const auto number = attribute (e, "2"))
        {
            // Attribute present but without digits gives 0, not -1.
            c.controlNumber = LayoutReader::leadingInteger (*number);

            // Numbers of 0 or more are stored as integers. A negative number is stored as the
            // attribute's own text, so "-3" stays the string "-3".
            if (c.controlNumber >= 0)
                props.set (key (2), c.controlNumber);
            else
                props.set (key (2), *number);

            // "0" gives channel 1 and "20" gives 16. A negative number leaves midiChannel at its
            // default of 0.
            if (c.kind == LayoutControlKind::keyboard && c.controlNumber >= 0)
                c.midiChannel = juce::jlimit (1, 16, c.controlNumber);
        }
    }

    // Applies the attribute readers in a fixed order. Each reader sets a typed field and, where
    // the panel needs it, the matching property, so the two stay in step.
    LayoutControl readControl (const juce::XmlElement& e, LayoutControlKind kind)
    {
        LayoutControl c;
        c.kind = kind;
        c.tag = e.getTagName();
        auto& props = c.properties;

        // Positions may be negative, that is partly off the panel, but sizes may not. The defaults
        // are 0,0 and 50 x 50.
        c.x = juce::jlimit (-LayoutReader::maxPosition, LayoutReader::maxPosition, intAttribute (e, "x", 0));
        c.y = juce::jlimit (-LayoutReader::maxPosition, LayoutReader::maxPosition, intAttribute (e, "y", 0));
        c.width = juce::jlimit (0, LayoutReader::maxControlSide, intAttribute (e, "width", 50));
        c.height = juce::jlimit (0, LayoutReader::maxControlSide, intAttribute (e, "height", 50));

        if (hasImageAttribute (kind))
        {
            // -1 means the control has no picture of its own.
            c.imageId = intAttribute (e, "1", -1);
            const bool alwaysStored = kind == LayoutControlKind::fader || kind == LayoutControlKind::meter
                                   || kind == LayoutControlKind::vu;

            if (alwaysStored || c.imageId != -1)
                props.set (key (1), c.imageId);
        }

        if (kind == LayoutControlKind::label)
            readFont (e, c);

        if (kind == LayoutControlKind::keyboard || kind == LayoutControlKind::vu)
            readRange (e, c);

        if (kind == LayoutControlKind::button)
            readNote (e, c);

        readColours (e, c);

        if (kind == LayoutControlKind::button || kind == LayoutControlKind::label)
        {
            c.text = e.getStringAttribute ("8");
            props.set (key (8), c.text);
        }

        if (hasFlagAttribute (kind))
        {
            c.flag = e.getBoolAttribute ("3", false);
            props.set (key (3), c.flag);
        }

        readControlNumber (e, c);

        c.groupMask = e.getStringAttribute ("9", "-1");

        if (c.groupMask != "-1")
            props.set (key (9), c.groupMask);

        // The frame count is read for every VU meter, and for a knob only when it has a picture.
        // It is bounded by the longest picture side that ImageLimits allows.
        if (kind == LayoutControlKind::vu || (kind == LayoutControlKind::knob && c.imageId != -1))
        {
            c.frameCount = juce::jlimit (0, ImageLimits::maxSide, intAttribute (e, "11", 0));

            if (c.frameCount != 0)
                props.set (key (11), c.frameCount);
        }

        // Must run after readControlNumber: an absent number stays -1 and gives an empty item
        // list.
        if (kind == LayoutControlKind::combo)
            c.comboItems = LayoutReader::comboItemsFor (c.controlNumber);

        return c;
    }

    // The layout as text. Bytes that are not UTF-8 are read as Latin-1, one character each: the
    // framework's UTF-8 walk assumes well-formed sequences and could step past the text's end.
    juce::String layoutString (std::string_view bytes)
    {
        // Valid UTF-8 is taken as it is. A lone byte 0xE9 is not valid UTF-8, so it takes the
        // Latin-1 path and becomes "é".
        if (juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size()))
            return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

        juce::MemoryOutputStream latin1;

        for (const auto c : bytes)
        {
            // A zero byte ends the text, as in a C string, and everything after it is dropped.
            if (c == 0)
                break;

            // Casting through unsigned char keeps bytes 128 to 255 as code points 128 to 255
            // rather than negative values.
            latin1.appendUTF8Char ((juce::juce_wchar) (unsigned char) c);
        }

        return latin1.toUTF8();
    }
} // namespace

// Examples: "  -42px" gives -42, "+7" gives 7, and "-", "" or "abc" give 0.
int LayoutReader::leadingInteger (const juce::String& text) noexcept
{
    // As the framework reads integers (leading white space, a sign, digits), but saturating
    // instead of overflowing.
    auto p = text.getCharPointer();
    p.incrementToEndOfWhitespace();
    const bool negative = *p == '-';

    if (negative || *p == '+')
        ++p;

    std::int64_t value = 0;

    // Saturates at 2147483647 after each digit, so "99999999999" gives 2147483647 and its negative
    // form gives -2147483647.
    for (; juce::CharacterFunctions::isDigit (*p); ++p)
        value = std::min<std::int64_t> (value * 10 + (*p - '0'), 2147483647);

    return (int) (negative ? -value : value);
}

// Each case is the fixed item list of a combo with that number. Any other number, including -1 for
// an absent attribute, gives an empty list.
juce::StringArray LayoutReader::comboItemsFor (int controlNumber)
{
    switch (controlNumber)
    {
        case 1: return { "Low", "Mid", "High" };
        case 2: return { "Normal", "Weak", "Strong" };
        case 3: return { "Poly", "Mono", "Legato" };
        case 4: return { "Triangle", "Sin", "Saw", "Square", "Exponent" };
        case 5: return { "None", "Pitch", "Expression", "Pan" };
        case 6: return { "None", "Mod Wheel", "After Touch", "Velocity" };
        case 7: return { "None", "Low Pass", "High Pass" };
        case 100: return { "Always", "Channel", "Note", "Controller", "Program", "Manual" };
        case 101: return { "Stack", "Round Robin", "Random Robin", "Total Random" };
        // Sixteen items, "1" to "16".
        case 102:
        {
            juce::StringArray outputs;

            for (int i = 1; i <= 16; ++i)
                outputs.add (juce::String (i));

            return outputs;
        }
        // 200 and 201 share one list.
        case 200:
        case 201:
            return { "Use time", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64", "1/2 Triplet (1/3)",
                     "1/4 Triplet (1/6)", "1/8 Triplet (1/12)", "1/16 Triplet (1/24)", "1/32 Triplet (1/48)",
                     "1/64 Triplet (1/96)" };
        default: return {};
    }
}

// Worked example: "1.AA" asks for one byte. 'A' is index 1 in the alphabet, so the first character
// sets bit 0 and the second sets bit 6, giving 0x41.
std::optional<juce::MemoryBlock> LayoutReader::decodeBase64Block (const juce::String& text, std::size_t limit)
{
    // "count.chars": the characters come from ".A..Za..z0..9+" (six bits each, least significant
    // bits first); other characters (line breaks, spaces) are skipped, as the framework does. The
    // text is walked byte by byte, so that malformed UTF-8 cannot mislead the walk.
    static constexpr std::string_view alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const std::string_view bytes (text.toRawUTF8());
    // A dot at position 0 means there are no count digits.
    const auto dot = bytes.find ('.');

    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;

    auto countText = bytes.substr (0, dot);

    // White space is allowed before the count. Any other character that is not a digit, including
    // trailing space before the dot, refuses the text.
    while (! countText.empty() && (countText.front() == ' ' || countText.front() == '\n' || countText.front() == '\r' || countText.front() == '\t'))
        countText.remove_prefix (1);

    // At most ten digits, so count is at most 9999999999 before the limit check.
    if (countText.empty() || countText.size() > 10 || countText.find_first_not_of ("0123456789") != std::string_view::npos)
        return std::nullopt;

    std::size_t count = 0;

    for (const auto c : countText)
        count = count * 10 + (std::size_t) (c - '0');

    const auto encoded = bytes.substr (dot + 1);

    // encoded.size() counts every character, skipped ones included. The limit keeps the allocation
    // bounded, for example to maxImageBytes for pictures.
    if (count > limit || count > encoded.size())
        return std::nullopt;

    // Zero-filled: bits the text never reaches stay 0, and only set bits are ORed in.
    juce::MemoryBlock block (count, true);
    auto* out = static_cast<std::uint8_t*> (block.getData());
    std::size_t bit = 0;
    const auto totalBits = count * 8;

    // Stops once count * 8 bits are written. Extra characters are ignored, and too few leave the
    // tail of the block zero.
    for (std::size_t i = 0; i < encoded.size() && bit < totalBits; ++i)
    {
        const auto found = alphabet.find (encoded[i]);

        if (found == std::string_view::npos)
            continue;

        auto value = (unsigned) found;

        // Output bit k goes to byte k / 8 at position k % 8, so six-bit groups straddle byte
        // boundaries.
        for (int b = 0; b < 6 && bit < totalBits; ++b, ++bit, value >>= 1)
            if ((value & 1) != 0)
                out[bit / 8] |= (std::uint8_t) (1u << (bit % 8));
    }

    return block;
}

// One left-to-right pass: end tags lower the depth and start tags not ending in "/>" raise it.
// Example: "<a><b/><c></c></a>" reaches depth 2.
int LayoutReader::elementNesting (std::string_view text, int limit) noexcept
{
    const auto n = text.size();
    auto startsAt = [&] (std::size_t i, std::string_view s) { return text.substr (i, s.size()) == s; };
    auto skipPast = [&] (std::size_t i, std::string_view s) {
        const auto found = text.find (s, i);
        // An unterminated comment, CDATA section or tag runs to the end of the text.
        return found == std::string_view::npos ? n : found + s.size();
    };

    int depth = 0, deepest = 0;

    for (std::size_t i = 0; i < n;)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        if (startsAt (i, "<!--"))
            i = skipPast (i + 4, "-->");
        else if (startsAt (i, "<![CDATA["))
            i = skipPast (i + 9, "]]>");
        else if (startsAt (i, "<?"))
            i = skipPast (i + 2, "?>");
        else if (startsAt (i, "</"))
        {
            // Stray end tags cannot drive the depth below 0, so later start tags are never counted
            // from a negative base.
            depth = std::max (0, depth - 1);
            i = skipPast (i + 2, ">");
        }
        else
        {
            // A start tag: up to its '>', skipping values quoted after '='. Anything odd counts
            // as an open element, so that the count errs on the deep side.
            std::size_t j = i + 1;
            bool afterEquals = false, selfClosing = false;

            for (; j < n; ++j)
            {
                const char c = text[j];

                // A quote opens a value only after '=', with white space allowed between. So the
                // '>' in v="a>b" does not end the tag, and an unclosed quote sends j to the end.
                if (afterEquals && (c == '"' || c == '\''))
                {
                    const auto close = text.find (c, j + 1);
                    j = close == std::string_view::npos ? n : close;
                    afterEquals = false;
                    continue;
                }

                if (c == '=')
                    afterEquals = true;
                else if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
                    afterEquals = false;

                if (c == '>')
                {
                    // "<br/>" leaves the depth unchanged. A start tag with no '>' before the end
                    // counts as open.
                    selfClosing = text[j - 1] == '/';
                    break;
                }
            }

            if (! selfClosing)
            {
                deepest = std::max (deepest, ++depth);

                // Returns as soon as the limit is passed, so a deep text costs no more than
                // reaching limit + 1.
                if (deepest > limit)
                    return deepest;
            }

            // When no '>' was found, j is n and the outer loop ends.
            i = j + 1;
        }
    }

    return deepest;
}

namespace
{
    // Why a layout text is refused before it is parsed, if it is.
    std::optional<juce::String> refusalOfText (std::string_view layoutText)
    {
        // Sizes are reported in whole megabytes, rounded down by the shift of 20.
        if (layoutText.size() > LayoutReader::maxTextBytes)
            return "The layout is " + juce::String ((juce::int64) (layoutText.size() >> 20)) + " MB long; layouts of more than "
                   + juce::String ((int) (LayoutReader::maxTextBytes >> 20)) + " MB are refused.";

        // Bounds the parser's recursion whatever the text looks like: it descends one level per '>'.
        if (std::count (layoutText.begin(), layoutText.end(), '>') > maxClosingBrackets)
            return "The layout has more than " + juce::String (maxClosingBrackets) + " elements; it is refused.";

        // The framework's parser loops forever on a processing instruction followed by text inside
        // an element; only the declaration before the root is accepted.
        for (std::size_t i = layoutText.find ('<'); i != std::string_view::npos; i = layoutText.find ('<', i + 1))
        {
            // Finds the first '<' that starts an element rather than "<?" or "<!". A "<?" at or
            // after that point refuses the layout; one before it, such as the XML declaration,
            // passes.
            if (i + 1 < layoutText.size() && layoutText[i + 1] != '?' && layoutText[i + 1] != '!')
            {
                if (layoutText.find ("<?", i) != std::string_view::npos)
                    return "The layout has a processing instruction (\"<?\") inside its elements; it is refused.";

                break;
            }
        }

        // Runs after the '>' count check, so this scan is a single pass over at most maxTextBytes.
        if (LayoutReader::elementNesting (layoutText, LayoutReader::maxNesting) > LayoutReader::maxNesting)
            return "The layout nests elements more than " + juce::String (LayoutReader::maxNesting) + " deep; it is refused.";

        return std::nullopt;
    }

    // The pictures of the image section, up to the count and size limits; the ones left out
    // for their size are listed, the ones beyond the count counted in `skippedImages`.
    void readImages (const juce::XmlElement& images, PlayerLayout& layout, int& skippedImages, std::int64_t& totalPixels)
    {
        // Several Images elements share skippedImages and totalPixels, so the limits apply across
        // all of them.
        for (const auto* imageElement : images.getChildIterator())
        {
            if (imageElement->isTextElement())
                continue;

            // Pictures left out for decoding or size do not use up the count; only kept pictures
            // do.
            if ((int) layout.images.size() >= LayoutReader::maxImages)
            {
                ++skippedImages;
                continue;
            }

            const auto id = imageElement->getTagName();
            // The tag name is the picture's id, and its whole sub-text is the encoded file.
            auto bytes = LayoutReader::decodeBase64Block (imageElement->getAllSubText(), LayoutReader::maxImageBytes);

            if (! bytes.has_value())
                continue; // not decodable: left out, controls fall back to built-in pictures

            const auto size = readImageSize (bytes->getData(), bytes->getSize());

            // A header that readImageSize does not recognise leaves the picture out without
            // listing it, unlike a picture that is too large.
            if (! size.has_value())
                continue;

            // A 64-bit product, so that sides up to the int range cannot overflow.
            const auto pixels = (std::int64_t) size->width * size->height;

            // The total is spent in document order: a picture that would pass maxTotalPixels is
            // refused, but a smaller one after it may still fit.
            if (! isAcceptableImageSize (*size) || totalPixels + pixels > ImageLimits::maxTotalPixels)
            {
                layout.refused.add ("Image " + id + " (" + juce::String (size->width) + " x "
                                    + juce::String (size->height) + " pixels) is too large and was left out.");
                continue;
            }

            totalPixels += pixels;
            layout.images.push_back ({ id, std::move (*bytes), size->width, size->height });
        }
    }
} // namespace

// Every failure returns ok false with the title and text of a message box; only a complete walk
// sets ok.
LayoutReader::Result LayoutReader::read (std::string_view layoutText)
{
    Result result;
    // Fills the error fields of result and returns it by value.
    auto fail = [&] (const juce::String& message) {
        result.errorTitle = "Layout XML Format Error";
        result.errorMessage = message;
        return result;
    };

    if (const auto refusal = refusalOfText (layoutText))
        return fail (*refusal);

    const auto text = layoutString (layoutText);

    // A document type could define entities that expand without bound; no layout needs one.
    if (text.containsIgnoreCase ("<!DOCTYPE") || text.containsIgnoreCase ("<!ENTITY"))
        return fail ("The layout declares a document type; layouts with one are refused.");

    // Parsed only after the text checks above, which bound the parser's recursion and keep it out
    // of its processing-instruction loop.
    juce::XmlDocument document (text);
    const auto root = document.getDocumentElement();

    // The parser's own error text becomes the message.
    if (root == nullptr)
        return fail (document.getLastParseError());

    // The root tag is compared without case. A wrong root gets its own title rather than the
    // format-error one.
    if (! root->getTagName().equalsIgnoreCase ("Player"))
    {
        result.errorTitle = "Tessaly";
        result.errorMessage = "No Player Node found";
        return result;
    }

    auto& layout = result.layout;
    const auto width = intAttribute (*root, "width", 600);
    const auto height = intAttribute (*root, "height", 250);
    // Example: width="9000" becomes 4096 and a note is added to refused; width="0" becomes 1.
    layout.width = juce::jlimit (1, maxPanelSide, width);
    layout.height = juce::jlimit (1, maxPanelSide, height);

    if (layout.width != width || layout.height != height)
        layout.refused.add ("The panel size " + juce::String (width) + " x " + juce::String (height)
                            + " was limited to " + juce::String (layout.width) + " x " + juce::String (layout.height) + ".");

    layout.website = root->getStringAttribute ("website");

    int skippedControls = 0, skippedImages = 0;
    std::int64_t totalPixels = 0;

    // Children are read in document order, so the first maxControls control elements are kept.
    for (const auto* child : root->getChildIterator())
    {
        if (child->isTextElement())
            continue;

        if (child->getTagName().equalsIgnoreCase ("Images"))
        {
            readImages (*child, layout, skippedImages, totalPixels);
            continue;
        }

        const auto kind = kindOfTag (child->getTagName());

        if (! kind.has_value())
            continue;

        // Only elements of a known kind reach this count.
        if ((int) layout.controls.size() >= maxControls)
        {
            ++skippedControls;
            continue;
        }

        layout.controls.push_back (readControl (*child, *kind));
    }

    if (skippedControls > 0)
        layout.refused.add (juce::String (skippedControls) + " controls beyond the first "
                            + juce::String (maxControls) + " were left out.");

    if (skippedImages > 0)
        layout.refused.add (juce::String (skippedImages) + " images beyond the first "
                            + juce::String (maxImages) + " were left out.");

    result.ok = true;
    return result;
}

} // namespace lrx
