// Owners for sd-bus's reference-counted objects. Used by the MPRIS thread
// only: sd-bus objects are not thread-safe.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>

struct SdBusUnref {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct SdBusMessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
// Dropping a slot ends its match or cancels its pending call, so that no
// callback runs for a player that is no longer followed.
struct SdBusSlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

using SdBusPtr = std::unique_ptr<sd_bus, SdBusUnref>;
using SdBusMessagePtr = std::unique_ptr<sd_bus_message, SdBusMessageUnref>;
using SdBusSlotPtr = std::unique_ptr<sd_bus_slot, SdBusSlotUnref>;
