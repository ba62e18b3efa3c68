// One value of the D-Bus type system with its type signature: a number, a text, a byte array,
// or a container (array, struct, dict entry, variant) holding further values. The bus client
// reads every reply into this tree and writes every argument from it. Byte arrays and texts are
// wiped when the value is released, as they may carry secrets. A plain value; not shared
// between threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "varn/platform/Bytes.h"

namespace varn {

struct DBusValue {
    // The complete type of this value ("s", "ay", "a{ss}", "(oayays)", "v", …).
    std::string signature;
    // y, b, n, q, i, u, x, t, h: the value's bits (signed kinds sign-extended).
    std::uint64_t number = 0;
    // s, o, g.
    std::string text;
    // ay: the bytes (the only array kept flat).
    Bytes bytes;
    // Other arrays: the elements; structs and dict entries: the fields; a variant: its value.
    std::vector<DBusValue> items;

    DBusValue() = default;
    DBusValue(const DBusValue&) = default;
    DBusValue& operator=(const DBusValue&) = default;
    DBusValue(DBusValue&&) noexcept = default;
    DBusValue& operator=(DBusValue&&) noexcept = default;
    ~DBusValue();

    static DBusValue byte(std::uint8_t value);
    static DBusValue boolean(bool value);
    static DBusValue uint32(std::uint32_t value);
    static DBusValue string(std::string_view value);
    static DBusValue objectPath(std::string_view value);
    static DBusValue signatureOf(std::string_view value);
    static DBusValue byteArray(const std::uint8_t* data, std::size_t size);
    // An array of `elementSignature` values (empty arrays need the element type too).
    static DBusValue array(std::string elementSignature, std::vector<DBusValue> elements);
    static DBusValue structure(std::vector<DBusValue> fields);
    static DBusValue dictEntry(DBusValue key, DBusValue value);
    static DBusValue variant(DBusValue value);
    // a{ss} from a map.
    static DBusValue stringDictionary(const std::map<std::string, std::string>& entries);

    char kind() const { return signature.empty() ? '\0' : signature.front(); }
    bool isText() const { return kind() == 's' || kind() == 'o' || kind() == 'g'; }
    // For a variant, the value inside it; the value itself otherwise.
    const DBusValue& unwrapped() const;
};

}  // namespace varn
