// thread_guard.h — a test's helper threads are joined on every way out of the
// test. A fatal assertion (ASSERT_*) returns from the test body at once; a
// std::thread still joinable when it is destroyed ends the whole binary
// (std::terminate), which leaves the test's private root behind and loses every
// result after it.
//
// Declare the guard right after the thread (and after everything the thread
// uses, so that those outlive the join): leaving the scope with the thread still
// joinable, it first runs `stop` (what tells the thread to finish: a flag set,
// a gate opened, a descriptor closed), then joins. The test's own path stops and
// joins the thread itself, before it checks what the thread did; the guard then
// finds nothing to do.
#pragma once

#include <functional>
#include <thread>
#include <utility>
#include <vector>

class JoinGuard {
public:
    explicit JoinGuard(std::thread& t, std::function<void()> stop = nullptr) : one_(&t), stop_(std::move(stop)) {}
    explicit JoinGuard(std::vector<std::thread>& ts, std::function<void()> stop = nullptr)
        : many_(&ts), stop_(std::move(stop))
    {
    }
    JoinGuard(const JoinGuard&) = delete;
    JoinGuard& operator=(const JoinGuard&) = delete;
    ~JoinGuard()
    {
        if (!joinable()) return;
        if (stop_) stop_();
        if (one_ && one_->joinable()) one_->join();
        if (many_)
            for (auto& t : *many_)
                if (t.joinable()) t.join();
    }

private:
    bool joinable() const
    {
        if (one_) return one_->joinable();
        for (const auto& t : *many_)
            if (t.joinable()) return true;
        return false;
    }
    std::thread* one_ = nullptr;
    std::vector<std::thread>* many_ = nullptr;
    std::function<void()> stop_;
};
