/*
 * Keeps a list of sessions in one JSON file, read afresh for each operation and rewritten whole
 * for each change. The public operations take the mutex and then call load and write, which do not
 * lock themselves and so need it held. An error thrown by load ends a change before write is
 * reached.
 */
#include "PLOVENCore/SessionData/JSONSessionRepository.hpp"

#include "PLOVENCore/Foundation/AtomicFile.hpp"

#include <fstream>
#include <system_error>

namespace ploven {

namespace fs = std::filesystem;

JSONSessionRepository::JSONSessionRepository(fs::path fileURL) : fileURL_(std::move(fileURL)) {}

std::vector<PLOVENSession> JSONSessionRepository::load() const {
    std::error_code error;
    if (!fs::exists(fileURL_, error)) {
        // A missing file means an empty list, but a failed check is thrown: taken for a missing
        // file, it would let the next change replace existing sessions.
        if (error) throw std::system_error(error, "stat " + fileURL_.string());
        return {};
    }
    std::ifstream in(fileURL_, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "open " + fileURL_.string());
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // The iterators stop at a read error just as they do at the end of the file, so this tells a
    // cut-off text from a complete one.
    if (in.bad()) throw std::system_error(errno, std::generic_category(), "read " + fileURL_.string());
    return decodeJSON<std::vector<PLOVENSession>>(parseJSON(text), JSONDecodingContext{.path = "", .form = JSONForm::document});
}

void JSONSessionRepository::write(const std::vector<PLOVENSession>& sessions) const {
    // A bare name such as "sessions.json" has no parent path, so the current folder stands in.
    const fs::path folder = fileURL_.has_parent_path() ? fileURL_.parent_path() : fs::path(".");
    createDirectories(folder);
    // Encoded whole before the file is touched, so an encoding failure leaves it as it was.
    const std::string text = documentText(encodeJSON(sessions, JSONForm::documentWithFractionalSeconds));
    writeFileAtomically(fileURL_, text);
}

std::vector<PLOVENSession> JSONSessionRepository::sessions() {
    const std::lock_guard lock(mutex_);
    return load();
}

void JSONSessionRepository::save(const PLOVENSession& session) {
    // Held from load to write; otherwise two saves could start from the same list and the later
    // write would drop the earlier change.
    const std::lock_guard lock(mutex_);
    std::vector<PLOVENSession> list = load();
    const auto found = std::find_if(list.begin(), list.end(), [&](const PLOVENSession& s) { return s.id == session.id; });
    if (found != list.end()) {
        *found = session;
    } else {
        list.push_back(session);
    }
    write(list);
}

void JSONSessionRepository::deleteSession(const UUID& id) {
    const std::lock_guard lock(mutex_);
    std::vector<PLOVENSession> list = load();
    std::erase_if(list, [&](const PLOVENSession& s) { return s.id == id; });
    write(list);
}

}  // namespace ploven
