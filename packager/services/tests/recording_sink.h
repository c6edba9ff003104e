#pragma once
// A sink that writes down every event a task posts, as short texts in the order they came, and
// lets a test wait for the last one.
//   item NAME | item -      an item event with or without a record
//   progress KIND VALUE     any other progress event (KIND in hex)
//   refresh | done CODE | count COUNT | failed PATH
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/event_sink.h"

namespace services_test {

class RecordingSink : public zpk::services::EventSink {
  public:
    void OnItem(zpk::services::PooledFileInfo record) override {
        Add(record ? "item " + zpk::services::GetFileInfoName(*record.get()) : "item -");
    }
    void OnProgress(zpk::services::ProgressKind kind, uint64_t value) override {
        char text[64];
        std::snprintf(text, sizeof(text), "progress %x %llu", static_cast<unsigned>(kind),
                      static_cast<unsigned long long>(value));
        Add(text);
    }
    void OnRefresh() override { Add("refresh"); }
    void OnOpenPackage(const std::string& path) override { Add("open " + path); }
    void OnTaskDone(uint32_t result) override { Add("done " + std::to_string(result)); }
    void OnCountDone(std::unique_ptr<zpk::services::CountTask> record) override {
        std::lock_guard<std::mutex> hold(mutex_);
        counted = std::move(record);
        events_.push_back("count " + std::to_string(counted->count));
        changed_.notify_all();
    }
    void OnFileFailed(const std::string& path, const std::string& reason) override {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            reasons.push_back(reason);
        }
        Add("failed " + path);
    }

    // Waits (at most a minute) until an event equal to `last` has come; the events so far.
    std::vector<std::string> WaitFor(const std::string& last) {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait_for(hold, std::chrono::minutes(1), [&] {
            for (const std::string& e : events_)
                if (e == last) return true;
            return false;
        });
        return events_;
    }
    // Waits for the first event that starts with `prefix` (such as "done ").
    std::vector<std::string> WaitForPrefix(const std::string& prefix) {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait_for(hold, std::chrono::minutes(1), [&] {
            for (const std::string& e : events_)
                if (e.rfind(prefix, 0) == 0) return true;
            return false;
        });
        return events_;
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> hold(mutex_);
        return events_;
    }
    std::vector<std::string> Reasons() {
        std::lock_guard<std::mutex> hold(mutex_);
        return reasons;
    }

    std::unique_ptr<zpk::services::CountTask> counted;

  private:
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> hold(mutex_);
        events_.push_back(event);
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::vector<std::string> reasons;
};

}  // namespace services_test
