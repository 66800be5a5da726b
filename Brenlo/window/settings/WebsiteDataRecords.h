#pragma once

// A store of website data as the website-data sheet uses it: the records of the sites that hold
// data, and the removal of every kind of data of chosen records. The browser's store is the
// personal network session's (PersonalWebsiteData); tests give a store of their own.

#include <memory>
#include <string>
#include <vector>

#include "Brenlo/platform/Task.h"

namespace brenlo {

class WebsiteDataRecords {
public:
    // One site's data. The store's own record object is its identity: two records are the same
    // exactly when they hold the same object.
    struct Record {
        std::string name;
        std::shared_ptr<void> object;

        bool operator==(const Record& other) const { return object == other.object; }
    };

    virtual ~WebsiteDataRecords() = default;

    // Every record, in the store's order. Throws BrenloError with the store's message on failure.
    virtual Task<std::vector<Record>> fetch() = 0;
    // Removes every kind of data of `records`. Throws BrenloError with the store's message.
    virtual Task<void> remove(std::vector<Record> records) = 0;
};

}  // namespace brenlo
