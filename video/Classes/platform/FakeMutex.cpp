/*
 * Every operation is empty: TryLock reports success and IsBusy reports free.
 */
#include "platform/FakeMutex.h"

FakeMutex::FakeMutex(int tag) : Mutex(tag) {}

void FakeMutex::Lock() {}

bool FakeMutex::TryLock() { return true; }

void FakeMutex::Unlock() {}

void FakeMutex::Relock() {}

bool FakeMutex::IsBusy() { return false; }
