/* Vtable slots of the Direct3D 11 methods the tests watch, read off the C
   declaration of the interfaces, so that no slot number is typed by hand. */
#include <stddef.h>

#include <d3d11.h>

#include "support/d3d11_slots.h"

#define SLOT(vtable, method) ((unsigned)(offsetof(vtable, method) / sizeof(void*)))

const unsigned kDeviceSlots = (unsigned)(sizeof(ID3D11DeviceVtbl) / sizeof(void*));
const unsigned kDeviceCreateTexture2DSlot = SLOT(ID3D11DeviceVtbl, CreateTexture2D);
const unsigned kContextSlots = (unsigned)(sizeof(ID3D11DeviceContextVtbl) / sizeof(void*));
const unsigned kContextMapSlot = SLOT(ID3D11DeviceContextVtbl, Map);
const unsigned kContextUnmapSlot = SLOT(ID3D11DeviceContextVtbl, Unmap);
const unsigned kContextCopyResourceSlot = SLOT(ID3D11DeviceContextVtbl, CopyResource);
