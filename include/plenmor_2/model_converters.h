// Converters of finished models, C++ functions of the global namespace. They have no status:
// a failure is logged at ERROR and sets the last-error text (plenmor_2::getLastError); no
// exception leaves them.
#pragma once

#include "plenmor_2/export.h"

// Writes "model.gltf" and its buffer "buffer.bin" into the avatar folder `avatarDir`, from its
// "model.ply" with texture, the 51 blendshapes of "blendshapes/brolt/mobile_51" and
// "skeleton.bin", over the head template of the resource folder. Call after
// plenmor_2::initPlenmor.
PLENMOR_EXPORT void convertAvatarToGltf(const char* avatarDir);

// Reads the model `sourceModel` (vertices, faces, texture coordinates, texture name) and writes
// it to `objPath` in the format its lower-case extension names (".obj": with "<objPath>.mtl",
// whose material names the source's texture file by its bare name; the image is not copied).
// Units are written as meters, numbers unchanged; normals, colours and weights are dropped.
// A source that yields no vertices (missing, unreadable, unknown format) writes nothing.
PLENMOR_EXPORT void convertAvatarToOBJ(const char* sourceModel, const char* objPath);
