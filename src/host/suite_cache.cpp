#include "host/suite_cache.h"

#include <cstring>

namespace kelix {

const void* SuiteCache::acquire(const char* name, A_long version) {
    for (std::size_t i = 0; i < count_; ++i) {
        if (entries_[i].version == version && std::strcmp(entries_[i].name, name) == 0) {
            return entries_[i].suite;
        }
    }
    if (basic_ == nullptr || basic_->AcquireSuite == nullptr || count_ == entries_.size()) {
        return nullptr;
    }
    const void* suite = nullptr;
    if (basic_->AcquireSuite(name, version, &suite) != kSPNoError || suite == nullptr) {
        return nullptr; // not remembered: a later request asks the host again
    }
    entries_[count_++] = {name, version, suite};
    return suite;
}

SuiteCache::~SuiteCache() {
    for (std::size_t i = count_; i > 0; --i) {
        basic_->ReleaseSuite(entries_[i - 1].name, entries_[i - 1].version);
    }
}

} // namespace kelix
