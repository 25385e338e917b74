#include "platform/vxd/vxd_services.h"

#include <atomic>
#include <cstdlib>

namespace rm::platform::vxd {

namespace {
std::atomic<VxdServices*> bound{nullptr};
}

VxdServices& Vxd() {
  VxdServices* services = bound.load(std::memory_order_acquire);
  // A driver running without a kernel underneath is a host bug, not a runtime condition.
  if (services == nullptr) std::abort();
  return *services;
}

void BindVxdServices(VxdServices* services) {
  bound.store(services, std::memory_order_release);
}

}  // namespace rm::platform::vxd
