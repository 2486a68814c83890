// The plain maker: a device type whose line needs nothing beyond the common
// options, built by default-constructing its class.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/registry.h"

namespace qze::emu {

template <class T>
DeviceType plain(std::string keyword) {
    DeviceType t;
    t.keyword = std::move(keyword);
    t.form = DeviceType::RANGE;
    t.factory = [](BuildContext&, DeviceLine&, std::string&) {
        return Built{std::make_unique<T>(), nullptr};
    };
    return t;
}

}  // namespace qze::emu
