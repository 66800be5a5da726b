#pragma once

// The features that follow every tab (or every window) from their own folders, in one ordered
// list. Each attaches by subscribing to the events of the tab or window it is given; since a
// signal calls its handlers in the order they were connected, the order features were added in
// is the order they hear every event. The application adds them all in one place.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace brenlo {

class Browser;
class Tab;

template <typename Target>
class FeatureList {
public:
    using Attach = std::function<void(Target&)>;

    // Adds a feature after the ones already there.
    void add(std::string name, Attach attach) { features_.push_back({std::move(name), std::move(attach)}); }
    // Lets every feature subscribe to `target`, in order.
    void attach(Target& target) const {
        for (const auto& feature : features_) feature.attach(target);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        for (const auto& feature : features_) list.push_back(feature.name);
        return list;
    }

private:
    struct Feature {
        std::string name;
        Attach attach;
    };
    std::vector<Feature> features_;
};

using TabFeatures = FeatureList<Tab>;
using WindowFeatures = FeatureList<Browser>;

}  // namespace brenlo
