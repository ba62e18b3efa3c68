/*
 * Builds the German lines about the server's set-up and writes one kind of them itself. The static
 * functions only return text, and `startLines` joins those that apply at start. `unopenedMeetings`
 * runs later, as often as needed, and remembers the last list it was given in order not to repeat
 * itself.
 */
#include "LaunchDiagnostics.h"

#include "varn/platform/Files.h"

namespace varn {

namespace {

constexpr std::string_view kLinePrefix = "varn-mcp: ";

}  // namespace

LaunchDiagnostics::LaunchDiagnostics(int error, std::shared_ptr<const SecretStore> keys)
    : error_(error), keys_(std::move(keys)) {}

std::string LaunchDiagnostics::setupLine(const std::filesystem::path& root,
                                         const SecretStore& keys) {
    return std::string(kLinePrefix) + "Datenordner " + root.string() + ", " + keys.location() +
           "\n";
}

std::string LaunchDiagnostics::dataRootLine(const std::filesystem::path& root,
                                            VarnHome::Problem problem) {
    // A problem without a case would leave this empty; the line would then still name the folder
    // and the variable to check.
    std::string what;
    switch (problem) {
        case VarnHome::Problem::missing:
            what = "Datenordner fehlt: ";
            break;
        case VarnHome::Problem::notAFolder:
            what = "Datenordner ist kein Ordner: ";
            break;
        case VarnHome::Problem::unreadable:
            what = "Datenordner nicht lesbar: ";
            break;
    }
    return std::string(kLinePrefix) + what + root.string() +
           ". Alles, was der Server darin sucht, erscheint leer; ORVANTA_HOME prüfen.\n";
}

std::optional<std::string> LaunchDiagnostics::framesLine(const ClipFrameProcess& frames) {
    if (frames.available()) return std::nullopt;
    // Without a known path the line falls back to the bare program name, so it still says what to
    // look for.
    const std::string where = frames.executable().empty()
                                  ? std::string(ClipFrameProcess::kExecutableName)
                                  : frames.executable().string();
    return std::string(kLinePrefix) + "Bildprogramm fehlt oder ist nicht ausführbar: " + where +
           ". varn_get_clip_frame liefert keine Bilder; " +
           std::string(ClipFrameProcess::kExecutableName) +
           " gehört in denselben Ordner wie varn-mcp.\n";
}

std::string LaunchDiagnostics::unopenedLine(std::size_t count, const SecretStore& keys) {
    // Noun and verb change together: "1 freigegebenes Meeting lässt", but "3 freigegebene Meetings
    // lassen".
    const std::string meetings =
        count == 1 ? " freigegebenes Meeting lässt" : " freigegebene Meetings lassen";
    return std::string(kLinePrefix) + std::to_string(count) + meetings +
           " sich mit dem Schlüssel aus " + keys.location() +
           " nicht entschlüsseln; vermutlich nutzt die App einen anderen Schlüssel "
           "(VARN_KEYCHAIN_DIR prüfen).\n";
}

std::string LaunchDiagnostics::startLines(const std::filesystem::path& root,
                                          const SecretStore& keys, const ClipFrameProcess& frames) {
    std::string lines = setupLine(root, keys);
    if (const auto problem = VarnHome::problem(root)) lines += dataRootLine(root, *problem);
    if (auto missing = framesLine(frames)) lines += *missing;
    return lines;
}

void LaunchDiagnostics::unopenedMeetings(const std::vector<std::string>& ids) {
    // Held through the write, so comparing, remembering and writing form one step for concurrent
    // calls.
    std::lock_guard lock(mutex_);
    if (ids == told_) return;
    // Stored before the empty check, so an empty list resets the memory: the lists {a}, {a}, {},
    // {a} write two lines, for the first and the last.
    told_ = ids;
    if (ids.empty()) return;
    // `keys_` is dereferenced unchecked, so the constructor needs a real store.
    const std::string line = unopenedLine(ids.size(), *keys_);
    files::writeAll(error_, line.data(), line.size());
}

}  // namespace varn
