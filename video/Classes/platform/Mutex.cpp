/*
 * Forwards each operation to a std::recursive_mutex; the constructor ignores its tag and IsBusy
 * answers a constant.
 */
#include "platform/Mutex.h"

Mutex::Mutex(int /*tag*/) {}

Mutex::~Mutex() = default;

void Mutex::Lock() { mutex_.lock(); }

bool Mutex::TryLock() { return mutex_.try_lock(); }

void Mutex::Unlock() { mutex_.unlock(); }

void Mutex::Relock() {
    Unlock();
    Lock();
}

bool Mutex::IsBusy() { return false; }
