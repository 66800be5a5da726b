#pragma once

// The features that follow every tab (or every window) from their own folders, in one ordered
// list. Each attaches by subscribing to the events of the tab or window it is given; since a
// signal calls its handlers in the order they were connected, the order features were added in
// is the order they hear every event. The application adds them all in one place. A tab feature
// with state of its own returns it from its attach, and the tab keeps it (Tab::adopt).

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Brenlo/core/TabFeature.h"

namespace brenlo {

class Browser;
class Tab;

// `Made` is what an attach leaves with its target: nothing for windows, the feature's own
// object for tabs (none for a feature that only subscribes).
template <typename Target, typename Made = void>
class FeatureList {
public:
    using Attach = std::function<Made(Target&)>;

    // Adds a feature after the ones already there; an attach that returns nothing may be given
    // where the target keeps objects.
    template <typename Fn>
    void add(std::string name, Fn attach) {
        if constexpr (!std::is_void_v<Made> && std::is_void_v<std::invoke_result_t<Fn&, Target&>>) {
            features_.push_back({std::move(name), [attach = std::move(attach)](Target& target) mutable -> Made {
                                     attach(target);
                                     return nullptr;
                                 }});
        } else {
            features_.push_back({std::move(name), Attach(std::move(attach))});
        }
    }
    // Lets every feature subscribe to `target`, in order.
    void attach(Target& target) const {
        for (const auto& feature : features_) {
            if constexpr (std::is_void_v<Made>) feature.attach(target);
            else if (auto made = feature.attach(target)) target.adopt(std::move(made));
        }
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

using TabFeatures = FeatureList<Tab, std::unique_ptr<TabFeature>>;
using WindowFeatures = FeatureList<Browser>;

}  // namespace brenlo
