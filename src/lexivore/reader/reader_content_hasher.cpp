#include "lexivore/reader/reader_content_hasher.h"

#include <atomic>
#include <exception>
#include <mutex>

#include "lexivore/concurrency/concurrency.h"
#include "lexivore/document/base_document.h"
#include "lexivore/document/document_tasks.h"
#include "lexivore/logger.h"
#include "lexivore/utils/gui_thread_safe.h"

namespace lexivore {

namespace {

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = get_logger("reader");
    return logger;
}

// One hash run; the GUI thread reads `cancelled` before delivering, so a cancelled run's
// result never arrives.
struct HashRun {
    std::atomic<bool> cancelled = false;
    std::mutex mutex;
    std::shared_ptr<QueueProcess<std::string>> process;

    void cancel() {
        cancelled = true;
        std::lock_guard lock(mutex);
        if (process) {
            try {
                process->cancel();
            } catch (const std::exception& e) {
                log_exception(*log(), "Failed to cancel the content hash", e);
            }
        }
    }
};

class ChildContentHasher final : public ContentHasher {
  public:
    ~ChildContentHasher() override { cancel(); }

    void start(const document::BaseDocument& document, Done done) override {
        cancel();
        auto run = std::make_shared<HashRun>();
        run_ = run;
        auto transfer = document.transfer_record();
        threaded_worker().submit([run, transfer = std::move(transfer), done = std::move(done)] {
            std::optional<std::string> hash;
            try {
                auto process = std::make_shared<QueueProcess<std::string>>(
                    document::kDocumentContentHashTask(transfer),
                    document::kDocumentHashProcessName);
                {
                    std::lock_guard lock(run->mutex);
                    if (run->cancelled) return;
                    run->process = process;
                }
                auto items = process->iter_queue();
                while (auto item = items.next()) {
                    if (!item->empty()) hash = std::move(*item);
                }
            } catch (const std::exception& e) {
                if (run->cancelled) return;
                log_exception(*log(), "Failed to compute the content hash", e);
            }
            {
                std::lock_guard lock(run->mutex);
                run->process.reset();
            }
            utils::call_on_gui_thread([run, done, hash] {
                if (!run->cancelled) done(hash);
            });
        });
    }

    void cancel() override {
        if (run_) run_->cancel();
        run_.reset();
    }

  private:
    std::shared_ptr<HashRun> run_;
};

}  // namespace

std::unique_ptr<ContentHasher> make_child_content_hasher() {
    return std::make_unique<ChildContentHasher>();
}

}  // namespace lexivore
