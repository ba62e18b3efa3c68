#include "varn/agent/MCPLauncher.h"

#include "LaunchDiagnostics.h"

#include "AgentDictations.h"
#include "varn/agent/ClipFrameProcess.h"
#include "varn/agent/MCPSnippet.h"
#include "varn/clips/ClipStore.h"
#include "varn/core/DictationHistory.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/core/LocalGlossaryStore.h"
#include "varn/core/MCPAccessSettings.h"
#include "varn/core/VarnHome.h"
#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/ArchiveMeetingSource.h"
#include "varn/meetings/MeetingArchive.h"
#include "varn/meetings/MeetingIndex.h"
#include "varn/notes/FoundationModelsEnricher.h"
#include "varn/platform/Env.h"
#include "varn/platform/FileSystem.h"
#include "varn/platform/Files.h"
#include "varn/platform/FolderWatch.h"

namespace varn {

namespace {

std::string launchErrorMessage(MCPLauncher::LaunchError::Kind kind, const std::string& argument) {
    return kind == MCPLauncher::LaunchError::Kind::missingValue
               ? "Fehlender Wert für " + argument
               : "Unbekanntes Argument: " + argument;
}

// A source that, after every read, reports the shared meetings whose files did not open.
class ReportingMeetingSource final : public MeetingSource {
public:
    ReportingMeetingSource(std::shared_ptr<const MeetingSource> inner,
                           std::shared_ptr<MeetingIndex> index,
                           std::shared_ptr<LaunchDiagnostics> diagnostics)
        : inner_(std::move(inner)),
          index_(std::move(index)),
          diagnostics_(std::move(diagnostics)) {}

    Digests digests() const override {
        auto found = inner_->digests();
        tell();
        return found;
    }
    std::shared_ptr<const Meeting> meeting(std::string_view id) const override {
        auto found = inner_->meeting(id);
        tell();
        return found;
    }
    AgentShareStore& shares() const override { return inner_->shares(); }

private:
    void tell() const { diagnostics_->unopenedMeetings(index_->unopened()); }

    std::shared_ptr<const MeetingSource> inner_;
    std::shared_ptr<MeetingIndex> index_;
    std::shared_ptr<LaunchDiagnostics> diagnostics_;
};

}  // namespace

MCPLauncher::LaunchError::LaunchError(Kind kind, std::string argument)
    : Error(launchErrorMessage(kind, argument)), kind_(kind), argument_(std::move(argument)) {}

MCPLauncher::Options MCPLauncher::parse(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size();) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.showHelp = true;
            ++i;
            continue;
        }
        if (argument == "--include-protected") {
            options.includeProtected = ProtectedContent::included;
            ++i;
            continue;
        }
        std::optional<std::string>* field = nullptr;
        if (argument == "--dir") field = &options.dir;
        if (argument == "--glossary") field = &options.glossary;
        if (argument == "--shares") field = &options.shares;
        if (argument == "--clips") field = &options.clips;
        if (argument == "--validation-log") field = &options.validationLog;
        if (field == nullptr) throw LaunchError(LaunchError::Kind::unknownArgument, argument);
        if (i + 1 >= arguments.size()) throw LaunchError(LaunchError::Kind::missingValue, argument);
        *field = arguments[i + 1];
        i += 2;
    }
    return options;
}

std::string MCPLauncher::expandPath(const std::string& path) {
    return files::expandTilde(path);
}

std::filesystem::path MCPLauncher::defaultValidationLogURL() {
    return files::homeDirectory() / "Library" / "Application Support" / "Orvanta" /
           "mcp-validation.jsonl";
}

MCPServer::Config MCPLauncher::makeConfig(const Options& options, std::optional<int> reportTo,
                                          Env& env) {
    return makeConfig(options, env.fileSystem(), reportTo, env);
}

MCPServer::Config MCPLauncher::makeConfig(const Options& options, const FileSystem& files,
                                          std::optional<int> reportTo, Env& env) {
    MCPServer::Config config;
    config.validationLog.emplace(options.validationLog
                                     ? std::filesystem::path(expandPath(*options.validationLog))
                                     : defaultValidationLogURL(),
                                 kValidationLogMaxBytes, env);
    config.includeProtected = options.includeProtected;

    // One journal key reference for the meeting archive and the clip store.
    auto keys = std::make_shared<KeychainJournalKey>(KeychainJournalKey::defaultService,
                                                     KeychainJournalKey::meetingsAccount);
    const std::filesystem::path meetingFolder =
        options.dir ? std::filesystem::path(expandPath(*options.dir))
                    : VarnHome::url() / "data" / "meetings";
    // The meeting folder, the shares file and the clip library are watched: a call learns from
    // the kernel what changed since the last one, and where that cannot be had (a network file
    // system, the watch limit) stats the files as it goes.
    auto index = std::make_shared<MeetingIndex>(MeetingArchive(meetingFolder, keys, files),
                                                static_cast<std::int64_t>(kMeetingCacheLimit), env,
                                                FolderWatching::kernel);
    auto shares = std::make_shared<AgentShareStore>(
        options.shares ? std::filesystem::path(expandPath(*options.shares))
                       : AgentShareStore::defaultURL(),
        AgentShareStore::Options{.watching = FolderWatching::kernel,
                                 .files = &files,
                                 .clock = std::shared_ptr<const Clock>(
                                     std::shared_ptr<const Clock>(), &env.wallClock())});
    // Only meetings with a share entry are ever loaded; revoked ones too, so that the tools can
    // answer that access was revoked. List and search read the digests the index keeps of
    // unchanged files, get and quote decode their one meeting.
    std::shared_ptr<const MeetingSource> meetings =
        std::make_shared<ArchiveMeetingSource>(index, shares);
    // The clip library is listed afresh on every call, so clips the app records, deletes or
    // re-seals are seen at the next call. One store for the process: its listing examines
    // again only the packages the kernel reports changed (where the library cannot be
    // watched, it stats each file the checks rely on once per call), and reads again only
    // the files whose identity changed since.
    auto clipStore = std::make_shared<ClipStore>(
        options.clips ? std::filesystem::path(expandPath(*options.clips))
                      : VarnHome::url() / ClipStore::kFolderName,
        keys, ClipStore::IdentitySource{}, env, FolderWatching::kernel, files);
    config.clips = [clipStore] { return clipStore->list(); };
    config.listing = [clipStore] { return clipStore->listing(); };
    config.clip = [clipStore](std::string_view id) { return clipStore->listedPackage(id); };
    // Frames are decoded by a child program beside this one: the server neither loads the
    // media libraries at start nor shares a process with a decoder reading a hostile video.
    config.frames = ClipFrameProcess(ClipFrameProcess::sibling(), ClipFrameProcess::kTimeout, env);
    std::optional<std::filesystem::path> glossaryFile;
    if (options.glossary) glossaryFile = expandPath(*options.glossary);
    auto glossary = std::make_shared<LocalGlossaryStore>(glossaryFile, env);
    config.glossary = [glossary] { return glossary->load(); };
    // The on-device model, or the rule-based enricher where there is none: nothing leaves
    // this machine.
    config.enricher = std::make_shared<FoundationModelsEnricher>();
    // The data root is looked up on every call, so the files follow ORVANTA_HOME of the moment.
    config.snippets = [] { return MCPSnippet::load(MCPSnippet::defaultURL()); };
    config.access = [] { return MCPAccessSettings::load(MCPAccessSettings::defaultURL()); };
    // Opening the history creates it: search only when the file is already there. The rows
    // are narrowed with the search's own folding, never with SQL's LIKE, which would miss
    // "MÜLLER" for "Müller".
    auto history = std::make_shared<DictationHistory>();
    config.dictations = [history](const std::string& query,
                                  const DictationHistory::TimeRange& range, std::int64_t limit) {
        std::error_code ignored;
        if (!std::filesystem::exists(history->url(), ignored)) {
            return std::vector<DictationHistory::Row>{};
        }
        return AgentDictations::fetch(*history, query, range, limit);
    };
    config.dataRootProblem = [] { return VarnHome::problem(VarnHome::url()); };
    if (reportTo) {
        // Shared meetings that do not open look like no meetings at all: told once for each
        // distinct set, whichever tool read them.
        auto diagnostics = std::make_shared<LaunchDiagnostics>(*reportTo, SecretStore::shared());
        meetings = std::make_shared<ReportingMeetingSource>(std::move(meetings), index,
                                                            std::move(diagnostics));
    }
    config.meetings = std::move(meetings);
    return config;
}

MCPServer::Config MCPLauncher::config(const std::vector<std::string>& arguments) {
    Options options;
    try {
        options = parse(arguments);
    } catch (const LaunchError&) {
        options = Options();
    }
    return makeConfig(options);
}

std::string MCPLauncher::readyLine(ProtectedContent protectedContent) {
    std::string line = std::string(MCPServer::name) + " " + std::string(MCPServer::version) +
                       " bereit (stdio, nur lesend, nur freigegebene Meetings";
    if (protectedContent == ProtectedContent::included) line += ", Lokal-Profile zugelassen";
    line += ")\n";
    return line;
}

int MCPLauncher::run(const std::vector<std::string>& arguments, int input, int output, int error) {
    try {
        Options options;
        try {
            options = parse(arguments);
        } catch (const LaunchError& failure) {
            const std::string text =
                "varn-mcp: " + failure.description() + "\n" + std::string(kHelpPointer);
            files::writeAll(error, text.data(), text.size());
            return 2;
        }
        if (options.showHelp) {
            const std::string usage = std::string(kUsage) + "\n" + std::string(kEnvironmentHelp);
            files::writeAll(output, usage.data(), usage.size());
            return 0;
        }
        // The one environment of the process: every part of the server keeps time and runs
        // work on it.
        Env& env = Env::system();
        MCPServer server(makeConfig(options, error, env), env);
        // The ready line as it always was, then where the data and the keys are and what is
        // wrong with them: a server that finds nothing must not look like an empty library.
        const std::string ready =
            readyLine(options.includeProtected) +
            LaunchDiagnostics::startLines(
                VarnHome::url(), *SecretStore::shared(),
                ClipFrameProcess(ClipFrameProcess::sibling(), ClipFrameProcess::kTimeout, env));
        files::writeAll(error, ready.data(), ready.size());
        server.serve(input, output);
        return 0;
    } catch (const std::exception& failure) {
        // Only the start of the reader thread can fail here; nothing is written to stdout.
        const std::string text = std::string("varn-mcp: ") + failure.what() + "\n";
        files::writeAll(error, text.data(), text.size());
        return 1;
    }
}

}  // namespace varn
