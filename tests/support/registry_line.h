// A machine keyword given a test factory for as long as the object lives;
// the process's registry entry is put back as it was afterwards.
#pragma once

#include <string>

#include "core/registry.h"

namespace qze::emu::test {

class RegistryLine {
public:
    RegistryLine(const std::string& keyword, decltype(DeviceType::factory) factory);
    ~RegistryLine();
    RegistryLine(const RegistryLine&) = delete;
    RegistryLine& operator=(const RegistryLine&) = delete;

private:
    DeviceType saved_;
};

}  // namespace qze::emu::test
