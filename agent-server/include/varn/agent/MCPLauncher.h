// The executable varn-mcp from its arguments to the running server: parses the options, prints
// the usage text or an argument error, wires one MCPServer::Config from the stores of the data
// root and the validation log, announces readiness on standard error and serves standard input
// and output until the input ends. Stateless; every operation is a static function.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "varn/agent/MCPServer.h"
#include "varn/platform/Env.h"
#include "varn/platform/Error.h"
#include "varn/platform/FileSystem.h"

namespace varn {

class MCPLauncher {
public:
    static constexpr std::int64_t kValidationLogMaxBytes = 262144;
    static constexpr std::size_t kMeetingCacheLimit = 48;
    static constexpr const char* kUsage =
        "Nutzung: varn-mcp [--include-protected] [--dir <journal>] [--glossary <glossary.json>] "
        "[--shares <agent-shares.json>] [--clips <clips-ordner>] [--validation-log <datei>]  "
        "(MCP über stdio, nur freigegebene Meetings, Clips ohne Lokal-Profile)";
    // After the usage line: the environment variables the program reads, with their defaults.
    static constexpr const char* kEnvironmentHelp =
        "\n"
        "Umgebungsvariablen (ein führendes ~ steht für den Heimordner):\n"
        "  ORVANTA_HOME       Datenordner; Standard: ~/Library/Application Support/Orvanta\n"
        "  VARN_KEYCHAIN_DIR  Schlüsselordner; Standard: $XDG_DATA_HOME/varn/keychain\n"
        "  XDG_DATA_HOME      Standard: ~/.local/share\n"
        "  HOME               Heimordner; Standard: der Eintrag des Kontos im System\n";
    // The line after an argument error.
    static constexpr const char* kHelpPointer =
        "varn-mcp: Optionen und Umgebungsvariablen: varn-mcp --help\n";

    struct Options {
        std::optional<std::string> dir;
        std::optional<std::string> glossary;
        std::optional<std::string> shares;
        std::optional<std::string> clips;
        std::optional<std::string> validationLog;
        ProtectedContent includeProtected = ProtectedContent::withheld;
        bool showHelp = false;
        bool operator==(const Options&) const = default;
    };

    class LaunchError : public Error {
    public:
        enum class Kind { missingValue, unknownArgument };
        LaunchError(Kind kind, std::string argument);
        Kind kind() const { return kind_; }
        const std::string& argument() const { return argument_; }
        // "Fehlender Wert für <option>" or "Unbekanntes Argument: <argument>".
        std::string description() const { return what(); }
        bool operator==(const LaunchError& other) const {
            return kind_ == other.kind_ && argument_ == other.argument_;
        }

    private:
        Kind kind_;
        std::string argument_;
    };

    // Arguments without the program name. Throws LaunchError at the first bad argument.
    static Options parse(const std::vector<std::string>& arguments);

    // Wires the configuration; touches no file (the stores read theirs when a tool asks).
    // `reportTo` (the executable passes standard error) is where tool calls report what looks
    // like a misconfiguration, once per distinct finding: shared meetings whose sealed files
    // do not open with the key at hand. Without it nothing is reported. Every part that keeps
    // time or runs work takes `env`, which must outlive the configuration.
    static MCPServer::Config makeConfig(const Options& options,
                                        std::optional<int> reportTo = std::nullopt,
                                        Env& env = Env::system());
    // The same over `files`, the file calls and change queue the stores use (a test's scripted
    // file system); it must outlive the configuration.
    static MCPServer::Config makeConfig(const Options& options, const FileSystem& files,
                                        std::optional<int> reportTo = std::nullopt,
                                        Env& env = Env::system());

    // Parses and wires; when parsing fails the default options are used instead.
    static MCPServer::Config config(const std::vector<std::string>& arguments);

    // The ready line written to standard error before serving (with its line feed).
    static std::string readyLine(ProtectedContent protectedContent);

    // The default validation log: under the account's home, never under the data root.
    static std::filesystem::path defaultValidationLogURL();

    // An option path with a leading "~" or "~user" expanded to that home folder.
    static std::string expandPath(const std::string& path);

    // Runs the program on the given descriptors and returns its exit status: 2 after an
    // argument error (written to `error` as "varn-mcp: " + the description, then kHelpPointer),
    // 0 after the usage text (and kEnvironmentHelp) or at the end of the input. After the ready
    // line `error` names the data root and the keychain and each problem of the set-up.
    // Never throws.
    static int run(const std::vector<std::string>& arguments, int input = 0, int output = 1,
                   int error = 2);
};

}  // namespace varn
