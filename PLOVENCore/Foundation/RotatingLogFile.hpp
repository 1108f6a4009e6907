#pragma once

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <filesystem>
#include <mutex>

namespace ploven {

// A log file that every process of one program appends to: each line goes in one write, and the
// file that would pass `maximumBytes` becomes "<file>.1" (an older "<file>.1" becomes "<file>.2",
// and so on up to `keptFiles`; the oldest goes), under a lock on the file so that processes
// writing at once rotate it once. The files stay within (keptFiles + 1) × maximumBytes. A line
// that cannot be written is dropped: logging never fails its caller.
class RotatingLogFile final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // The folder is created (closed to others) when missing; the file is created with mode 0600.
    RotatingLogFile(std::filesystem::path file, std::uint64_t maximumBytes, int keptFiles);
    ~RotatingLogFile() override;

    // False when the file could not be opened.
    bool isOpen();

protected:
    void sink_it_(const spdlog::details::log_msg& message) override;
    void flush_() override {}

private:
    void open();
    void rotateToMake(std::uint64_t room);
    std::filesystem::path kept(int index) const;

    const std::filesystem::path file_;
    const std::uint64_t maximumBytes_;
    const int keptFiles_;
    int descriptor_ = -1;
};

}  // namespace ploven
