/*
 * Feeds a table of snippet documents to SnippetsFile::decode twice, with the importer options and
 * with the agent options, and compares each result with its own expected column. An empty optional
 * means the document was refused as a whole, while an empty vector means it was read and held no
 * entries. The importer keeps entries marked deleted and needs a numeric update time. The agent
 * drops deleted entries, reports 0 as the time and insists on the format tag.
 */
#include "varn/core/SnippetsFile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace varn {
namespace {

using SnippetEntry = SnippetsFile::Entry;
using Entries = std::optional<std::vector<SnippetEntry>>;

// One document through both readers: the store importer and the agent server.
TEST(SnippetsFileTest, BothReadersOfOneFile) {
    // Typed as the optional, so a refusal cannot be mistaken for an accepted document with an
    // empty list.
    const Entries none;
    const struct {
        const char* document;
        Entries importer;
        Entries agent;
    } cases[] = {
        {R"({"format":"varn-snippets","snippets":[
             {"id":"a","trigger":"mfg","text":"Grüße","updated":5,"deleted":true},
             {"id":"b","trigger":" adr ","text":"Weg 1","updated":6.5,"deleted":false,"x":1},
             {"id":"c","trigger":"adr","text":"","updated":7,"deleted":null}]})",
         std::vector<SnippetEntry>{{"a", "mfg", "Grüße", 5, false},
                                   {"b", " adr ", "Weg 1", 6.5, false},
                                   {"c", "adr", "", 7, false}},
         std::vector<SnippetEntry>{{"b", " adr ", "Weg 1", 0, false}, {"c", "adr", "", 0, false}}},
        // The tag matters to the agent server only; "updated" to the importer only.
        {R"({"snippets":[{"id":"a","trigger":"t","text":"x","updated":1}]})",
         std::vector<SnippetEntry>{{"a", "t", "x", 1, false}}, none},
        {R"({"format":"other","snippets":[]})", std::vector<SnippetEntry>{}, none},
        {R"({"format":1,"snippets":[]})", std::vector<SnippetEntry>{}, none},
        {R"({"format":"varn-snippets","snippets":[{"id":"a","trigger":"t","text":"x"}]})", none,
         std::vector<SnippetEntry>{{"a", "t", "x", 0, false}}},
        {R"({"format":"varn-snippets","snippets":[{"id":"a","trigger":"t","text":"x",)"
         R"("updated":"1"}]})",
         none, std::vector<SnippetEntry>{{"a", "t", "x", 0, false}}},
        // "deleted" of another type spoils the file where it is read.
        {R"({"format":"varn-snippets","snippets":[{"id":"a","trigger":"t","text":"x",)"
         R"("updated":1,"deleted":"yes"}]})",
         std::vector<SnippetEntry>{{"a", "t", "x", 1, false}}, none},
        // One bad entry spoils the whole file for both.
        {R"({"format":"varn-snippets","snippets":[{"id":"a","trigger":"t","text":"x","updated":1},)"
         R"({"id":"b","text":"y","updated":2}]})",
         none, none},
        {R"({"format":"varn-snippets","snippets":[7]})", none, none},
        {R"({"format":"varn-snippets","snippets":{}})", none, none},
        {R"({"format":"varn-snippets"})", none, none},
        {R"([])", none, none},
        {"", none, none},
        {"{", none, none},
    };
    for (const auto& c : cases) {
        // The two checks below are shared by the whole table, so the trace is what tells which
        // document failed.
        SCOPED_TRACE(c.document);
        // The importer returns entry "a" of the first case with its flag still false, though the
        // document says true. It does not read "deleted", which is why the text value "yes" passes
        // here as well.
        EXPECT_EQ(SnippetsFile::decode(c.document, SnippetsFile::Options::importer()), c.importer);
        // A null "deleted" counts as not deleted, so entry "c" stays.
        EXPECT_EQ(SnippetsFile::decode(c.document, SnippetsFile::Options::agent()), c.agent);
    }
}

}  // namespace
}  // namespace varn
