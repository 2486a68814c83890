/*
 * Swaps one factory in the shared builtin registry: the constructor copies the entry and adds an
 * altered copy, and the destructor adds the saved entry back.
 */
#include "tests/support/registry_line.h"

#include <utility>

#include "system/builtin_devices.h"

namespace qze::emu::test {

namespace {

DeviceRegistry& writable() { return const_cast<DeviceRegistry&>(builtin_registry()); }

}  // namespace

// The keyword must already be registered, since the result of find is dereferenced at once.
RegistryLine::RegistryLine(const std::string& keyword, decltype(DeviceType::factory) factory)
    : saved_(*writable().find(keyword)) {
    DeviceType t = saved_;
    t.factory = std::move(factory);
    writable().add(std::move(t));
}

RegistryLine::~RegistryLine() { writable().add(saved_); }

}  // namespace qze::emu::test
