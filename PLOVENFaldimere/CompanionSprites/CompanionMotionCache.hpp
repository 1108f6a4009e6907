#pragma once

// The process-wide store of decoded motion sheets: each sheet is loaded and checked once, off the GUI
// thread, for every view that asks; a failure is kept like a success and never retried. Main thread.

// moc cannot read the standard library's concepts these headers reach.
#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/Companion/CompanionMotionSheet.hpp"
#endif

#include <QImage>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace ploven {

class CompanionMotionCache final : public QObject {
    Q_OBJECT

public:
    // The decoded sheet, or why there is none.
    using Result = std::variant<std::shared_ptr<const QImage>, VeskSpriteError>;
    // Loads and checks one sheet; runs on a worker thread and may throw.
    using Loader = std::function<QImage(const CompanionMotionSheet&)>;

    explicit CompanionMotionCache(Loader loader, QObject* parent = nullptr);

    // The packaged sheets, checked against the digests of this build.
    static CompanionMotionCache& shared();
    static QImage loadPackaged(const CompanionMotionSheet& sheet);

    // The finished result of a sheet's load; none while it loads or before it was asked for.
    const Result* result(const CompanionMotionSheet& sheet) const;
    // Starts the sheet's load unless it has finished or is under way; `done` runs on the main thread
    // once a result is there (at once when one already is).
    void prepare(const CompanionMotionSheet& sheet, std::function<void()> done);

private:
    void finished(const CompanionMotionSheet& sheet, Result result);

    Loader loader_;
    std::map<CompanionMotionSheet, Result> results_;
    std::map<CompanionMotionSheet, std::vector<std::function<void()>>> inFlight_;
};

}  // namespace ploven
