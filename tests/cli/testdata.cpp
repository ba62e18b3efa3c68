// Makes the data of a binary test through the stores' own operations, under the data root of
// the environment (ORVANTA_HOME). Reads one JSON object from standard input:
//
//   {"access": {"dictations": true, "protectedApps": [...], "protectedLabels": [...]},
//    "dictations": [{"ts": 1796860799, "app": "...", "mode": "...", "raw": "...",
//                    "text": "...", "corrected": "..."}]}
//
// Both keys are optional; "app", "mode" and "corrected" may be left out. Writes the ids of the
// recorded dictations as a JSON array to standard output; exits 1 on any failure.
#include <iostream>
#include <iterator>

#include "varn/agent/MCPAccessSettings.h"
#include "varn/core/DictationHistory.h"
#include "varn/platform/Json.h"

int main() {
    using namespace varn;
    try {
        const std::string input((std::istreambuf_iterator<char>(std::cin)),
                                std::istreambuf_iterator<char>());
        const std::optional<Json> request = json::parse(input);
        if (!request || !request->is_object()) throw JsonError("input is no JSON object");

        if (const Json* access = json::optional(*request, "access")) {
            MCPAccessSettings settings;
            settings.dictations = json::requireBool(*access, "dictations");
            settings.protectedApps =
                json::require(*access, "protectedApps").get<std::vector<std::string>>();
            settings.protectedLabels =
                json::require(*access, "protectedLabels").get<std::vector<std::string>>();
            settings.save(MCPAccessSettings::defaultURL());
        }

        Json ids = Json::array();
        if (const Json* dictations = json::optional(*request, "dictations")) {
            DictationHistory history;
            for (const Json& entry : *dictations) {
                const auto id = history.record(
                    json::optionalString(entry, "app"), json::optionalString(entry, "mode"),
                    json::requireString(entry, "raw"), json::requireString(entry, "text"),
                    std::nullopt, std::nullopt, json::requireDouble(entry, "ts"));
                if (!id) throw Error("the history refused a row");
                if (const auto corrected = json::optionalString(entry, "corrected")) {
                    if (!history.setCorrected(*id, *corrected)) throw Error("no correction set");
                }
                ids.push_back(*id);
            }
        }
        std::cout << ids.dump() << "\n";
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "testdata: " << failure.what() << "\n";
        return 1;
    }
}
