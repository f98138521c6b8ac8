// BPrivate::HandlerRegistry: the process-wide table of handler tokens.
//
// A token names a handler for as long as it lives; it is never reused, so
// a stale token finds nothing. Each entry also holds the core of the looper
// the handler belongs to, which is how messengers reach a looper without
// holding a pointer to it. Thread-safe.
#pragma once

#include <SupportDefs.h>

#include <memory>

class BHandler;

namespace BPrivate {

class LooperCore;

class HandlerRegistry {
public:
    static HandlerRegistry& Default();

    int32 Add(BHandler* handler);
    void Remove(int32 token);
    // The handler joined a looper (core) or left it (null).
    void SetCore(int32 token, std::shared_ptr<LooperCore> core);
    // The core of the looper the token's handler belongs to, or null.
    std::shared_ptr<LooperCore> CoreFor(int32 token) const;
    // The handler if it still exists and belongs to core's looper.
    BHandler* HandlerFor(int32 token, const LooperCore* core) const;

    // The token of the application object, for B_PREFERRED_TOKEN.
    void SetApplicationToken(int32 token);
    int32 ApplicationToken() const;
};

}  // namespace BPrivate
