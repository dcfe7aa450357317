#pragma once

#include "ZoneModulation.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lrx::modulationfields
{

// The fields of a zone's modulation record as the instrument file stores them (the modulation
// block, docs/file-format.md): one table that the file's writer and reader, `lrx info` and
// `lrx make` all walk. The order of the rows is the order of the fields in the file; a new field
// goes at the end and makes the stored record larger, which older readers step over.
enum class FieldKind
{
    real,     // a float
    whole,    // an int32
    choice    // an int32 naming one of `choices`
};

struct Field
{
    const char* key;            // the manifest key, also what info and warnings print
    FieldKind kind;
    const char* unit;           // for help texts: "s", "Hz", "cents", "dB", "timecents/key", ... or ""
    double minimum, maximum;    // the reader's bounds; for a choice 0 and the last value
    const char* const* choices; // choice only: the names by value
    double (*get) (const ZoneModulation&);
    void (*set) (ZoneModulation&, double);
};

constexpr std::size_t fieldCount = 47;
constexpr std::size_t fieldBytes = 4;
constexpr std::size_t recordBytes = fieldCount * fieldBytes;

const std::array<Field, fieldCount>& fields();

// The block after the last group: tag, version, record size and count, then per record its group
// and zone index and the record. A reader takes only this version; records larger than it knows
// come from a newer writer and keep their known prefix, smaller ones or ones beyond
// maxRecordBytes are refused.
inline constexpr char blockTag[4] { 'Z', 'M', 'O', 'D' };
constexpr std::int32_t blockVersion = 1;
constexpr std::int32_t maxRecordBytes = 4096;
constexpr std::size_t blockHeaderBytes = 16;
constexpr std::size_t entryHeaderBytes = 8;

// Writes the record's fields, each four bytes little-endian (floats as their IEEE bits), into
// recordBytes bytes.
void encode (const ZoneModulation& record, std::uint8_t* bytes) noexcept;

// Reads recordBytes bytes as encode wrote them. Each value that is not finite, out of its field's
// bounds or an unknown choice is replaced (by the default, or the nearest bound) and described in
// one line of changes, e.g. "volenv.attack 250 bounded to 100".
ZoneModulation decode (const std::uint8_t* bytes, std::vector<std::string>& changes);

// The value of a field as text: the shortest decimal that reads back as the same value, or a
// choice's name.
std::string valueText (const Field& field, const ZoneModulation& record);

// What the field takes, for help texts: "0 to 100 s", or the choices' names.
std::string valuesText (const Field& field);

// "key=value" for each field that differs from a default-constructed record, space-separated;
// empty when none does.
std::string describeChanges (const ZoneModulation& record);

// The field named key, or null.
const Field* findField (const std::string& key) noexcept;

// Sets the field from text (a number, or a choice's name). False, with the reason in error, when
// the text is not a value of the field or lies outside its bounds.
bool setFromText (const Field& field, ZoneModulation& record, const std::string& text, std::string& error);

} // namespace lrx::modulationfields
