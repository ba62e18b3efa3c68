/*
 * Builds D-Bus values as trees in which each node carries its type signature and its content in
 * the field that suits it: number, text, bytes or child items. The container factories derive
 * their signature from the parts they are given, and stringDictionary is assembled from them.
 */
#include "varn/platform/DBusValue.h"

#include <utility>

namespace varn {

namespace {

DBusValue basicValue(std::string signature, std::uint64_t number) {
    DBusValue value;
    value.signature = std::move(signature);
    value.number = number;
    return value;
}

DBusValue textValue(std::string signature, std::string_view text) {
    DBusValue value;
    value.signature = std::move(signature);
    value.text = std::string(text);
    return value;
}

}  // namespace

// Wipes text and bytes before their memory is released, since values may hold secrets. Children in
// items do the same in their own destructors.
DBusValue::~DBusValue() {
    wipe(bytes.data(), bytes.size());
    wipe(text.data(), text.size());
}

DBusValue DBusValue::byte(std::uint8_t value) {
    return basicValue("y", value);
}

DBusValue DBusValue::boolean(bool value) {
    return basicValue("b", value ? 1 : 0);
}

DBusValue DBusValue::uint32(std::uint32_t value) {
    return basicValue("u", value);
}

DBusValue DBusValue::string(std::string_view value) {
    return textValue("s", value);
}

DBusValue DBusValue::objectPath(std::string_view value) {
    return textValue("o", value);
}

DBusValue DBusValue::signatureOf(std::string_view value) {
    return textValue("g", value);
}

// Keeps the data in bytes and leaves items empty, though array("y", ...) gives the same signature
// "ay" with one item per byte.
DBusValue DBusValue::byteArray(const std::uint8_t* data, std::size_t size) {
    DBusValue value;
    value.signature = "ay";
    value.bytes.assign(data, data + size);
    return value;
}

// The element signature is passed in because an empty array has no element to take it from. It is
// not compared with the elements, so the caller must keep them in agreement.
DBusValue DBusValue::array(std::string elementSignature, std::vector<DBusValue> elements) {
    DBusValue value;
    value.signature = "a" + elementSignature;
    value.items = std::move(elements);
    return value;
}

// A string and a uint32 give "(su)". The signature has to be built before the fields are moved
// away.
DBusValue DBusValue::structure(std::vector<DBusValue> fields) {
    DBusValue value;
    value.signature = "(";
    for (const auto& field : fields)
        value.signature += field.signature;
    value.signature += ")";
    value.items = std::move(fields);
    return value;
}

DBusValue DBusValue::dictEntry(DBusValue key, DBusValue value) {
    DBusValue entry;
    entry.signature = "{" + key.signature + value.signature + "}";
    entry.items.push_back(std::move(key));
    entry.items.push_back(std::move(value));
    return entry;
}

DBusValue DBusValue::variant(DBusValue value) {
    DBusValue wrapper;
    wrapper.signature = "v";
    wrapper.items.push_back(std::move(value));
    return wrapper;
}

// Entries come out sorted by key, as the map holds them. An empty map still gives the signature
// "a{ss}".
DBusValue DBusValue::stringDictionary(const std::map<std::string, std::string>& entries) {
    std::vector<DBusValue> elements;
    for (const auto& [key, value] : entries)
        elements.push_back(dictEntry(string(key), string(value)));
    return array("{ss}", std::move(elements));
}

// Follows nested variants down to the first value that is not one. The reference points into this
// value or is the value itself, so it must not outlive it. A variant without exactly one item is
// returned as it is.
const DBusValue& DBusValue::unwrapped() const {
    const DBusValue* value = this;
    while (value->kind() == 'v' && value->items.size() == 1)
        value = &value->items.front();
    return *value;
}

}  // namespace varn
