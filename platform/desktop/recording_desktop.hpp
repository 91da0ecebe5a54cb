/*
 * Keeps what the tested code asks for in lists under one mutex, and a test reads copies of them
 * back. Answers to message boxes and folder pickers wait in two separate queues, and each dialog
 * uses up the oldest answer of its kind, so they must be queued before the dialog is opened.
 * Unlike ShellDesktop, it calls `done` on the calling thread, before message or pick_folder
 * returns.
 */
#pragma once
// A desktop for tests: records every event and request, answers dialogs from scripted answers.

#include "platform/desktop/desktop.hpp"

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace nuv::platform {

class RecordingDesktop : public Desktop {
public:
    struct Event {
        std::string name;
        std::string payload;
        // Lets a test compare the whole recorded list with an expected one.
        friend bool operator==(const Event&, const Event&) = default;
    };

    void emit_event(std::string_view name, std::string_view payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(name), std::string(payload)});
    }
    Result<void> reveal(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex_);
        revealed_.push_back(path);
        return {};
    }
    void message(MessageBox box, std::function<void(bool)> done) override {
        bool answer;
        {
            std::lock_guard lock(mutex_);
            messages_.push_back(box);
            // An empty queue means refusal. After answer_message(true) and answer_message(false),
            // three boxes get true, false and false.
            answer = !message_answers_.empty() && message_answers_.front();
            if (!message_answers_.empty()) message_answers_.pop_front();
        }
        // Called after the lock is released, because `done` may call back into this object and the
        // mutex is not recursive: holding it here would deadlock.
        done(answer);
    }
    void pick_folder(std::string title, std::function<void(std::optional<std::filesystem::path>)> done) override {
        std::optional<std::filesystem::path> answer;
        {
            std::lock_guard lock(mutex_);
            picker_titles_.push_back(std::move(title));
            // A queued nullopt and an empty queue both look like a cancelled picker; the
            // difference is that the first uses up an entry.
            if (!folder_answers_.empty()) {
                answer = folder_answers_.front();
                folder_answers_.pop_front();
            }
        }
        done(std::move(answer));
    }
    void request_exit(int code) override {
        // The request is only recorded and the call returns, so the tested code runs on after it.
        std::lock_guard lock(mutex_);
        exits_.push_back(code);
    }
    void request_restart() override {
        std::lock_guard lock(mutex_);
        ++restarts_;
    }
    Result<std::filesystem::path> executable_directory() override { return executable_directory_; }

    // Scripting.
    void answer_message(bool accept) {
        std::lock_guard lock(mutex_);
        message_answers_.push_back(accept);
    }
    void answer_folder(std::optional<std::filesystem::path> folder) {
        std::lock_guard lock(mutex_);
        folder_answers_.push_back(std::move(folder));
    }
    // Read without the mutex, so a test sets it before other threads use the desktop. It may hold
    // an error to play a failed lookup.
    Result<std::filesystem::path> executable_directory_ = std::filesystem::path("/opt/nuv-davo");

    // Observation.
    std::vector<Event> events() const {
        // The copy is made under the lock, so a test can walk through it while other threads go on
        // recording.
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Keeps the order of sending and any repeats, for tests that do not care about payloads.
    std::vector<std::string> event_names() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (auto& e : events_) names.push_back(e.name);
        return names;
    }
    // Drops the events alone; queued answers and the other records stay.
    void clear_events() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    std::vector<MessageBox> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<std::string> picker_titles() const {
        std::lock_guard lock(mutex_);
        return picker_titles_;
    }
    std::vector<int> exits() const {
        std::lock_guard lock(mutex_);
        return exits_;
    }
    int restarts() const {
        std::lock_guard lock(mutex_);
        return restarts_;
    }
    std::vector<std::filesystem::path> revealed() const {
        std::lock_guard lock(mutex_);
        return revealed_;
    }

private:
    // Mutable so that the const readers can lock it too.
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<MessageBox> messages_;
    std::vector<std::string> picker_titles_;
    std::deque<bool> message_answers_;
    std::deque<std::optional<std::filesystem::path>> folder_answers_;
    std::vector<int> exits_;
    int restarts_ = 0;
    std::vector<std::filesystem::path> revealed_;
};

}  // namespace nuv::platform
