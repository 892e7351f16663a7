/* Vtable slots of Direct3D 11 methods, from the SDK's C declarations. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

extern const unsigned kDeviceSlots;
extern const unsigned kDeviceCreateTexture2DSlot;
extern const unsigned kContextSlots;
extern const unsigned kContextMapSlot;
extern const unsigned kContextUnmapSlot;
extern const unsigned kContextCopyResourceSlot;

#ifdef __cplusplus
}
#endif
