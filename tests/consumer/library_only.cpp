// Compiled against the library installed alone: its headers, the platform's included, must
// stand without those of the reference host.

#include "KelPLMDeleteServices.h"

long KelConsumerDelete(KelListPtrKelIPLMComponent& components, KelIAdpErrorMonitor*& monitor) {
    return KelPLMDeleteServices::RunDelete(components, monitor);
}
