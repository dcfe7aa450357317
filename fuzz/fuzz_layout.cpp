// Reads any bytes as a player layout, and as a picture header and an encoded memory block.

#include "ui/layout/ImageHeader.h"
#include "ui/layout/LayoutReader.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    const auto result = lrx::LayoutReader::read (text);

    if (result.ok)
        for (const auto& image : result.layout.images)
            if (! lrx::isAcceptableImageSize ({ image.width, image.height }))
                __builtin_trap();

    lrx::readImageSize (data, size);
    lrx::LayoutReader::decodeBase64Block (juce::String::fromUTF8 (text.data(), (int) text.size()), 1 << 16);
    return 0;
}
