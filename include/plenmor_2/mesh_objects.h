/* Textured meshes as opaque objects, for hosts that work without the avatar pipeline: load a
   mesh with its texture, join two into one textured mesh, move the vertices by weighted
   blendshapes, attach a blendshape set, and write the result. Plain C functions exported
   under their bare names; this header compiles as C and as C++.

     void* head = createMeshObject("head.ply", "", "head.png");
     void* hair = createMeshObject("hair.obj", "", "hair.png");
     if (head && hair && mergeMeshObjects(head, hair) == 0) saveMeshToObj(head, "out/a.obj", "out/a.png");
     releaseMeshObject(hair);
     releaseMeshObject(head);

   Statuses: 0 on success; -1 for an argument the call cannot use (a null handle or text, the
   same object twice, a blendshape name that would leave its folder); -2 a runtime error; -3 a
   failed check or OpenCV error (unreadable delta files, objects that cannot be merged, an
   image the writer cannot write); -42 anything else. A failure logs one ERROR line and sets
   the last-error text (plenmor_2::getLastError); no exception leaves these functions.
   Texture coordinates stay normalised to 0..1 with v counted from the texture's top row.
   An object must not be used by two calls at once; a released handle must not be used. */
#pragma once

#include "plenmor_2/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new object from the model file `meshPath` (vertices, faces, texture coordinates; a file
   that cannot be read gives an object without them). A non-empty `uvMeshPath` supplies the
   faces and texture coordinates instead of the mesh file's (refused when its faces name
   vertices the mesh file lacks; when it gives no faces the mesh file's stay). A non-empty
   `texturePath` is read as the texture as stored (depth, channels, alpha); an image that
   cannot be read leaves the object without texture. Null for a null `meshPath` or
   `uvMeshPath` and for any failure. `texturePath` may be null. */
PLENMOR_EXPORT void* createMeshObject(const char* meshPath, const char* uvMeshPath, const char* texturePath);

/* createMeshObject without a texture file, then the texture from `rgba`: `height` rows of
   `width` pixels, four bytes each (R, G, B, A), rows packed and the bottom row first. The bytes
   are copied (8-bit BGRA). Null, with nothing left behind, for a null buffer or a width or
   height that is not positive. The buffer must hold width * height * 4 bytes. */
PLENMOR_EXPORT void* createMeshObjectWithTexture(const char* meshPath, const char* uvMeshPath,
                                                 const unsigned char* rgba, int width, int height);

/* Destroys the object; null is allowed. Always 0. */
PLENMOR_EXPORT int releaseMeshObject(void* mesh);

/* Writes the object by the extension of `objPath` (lower case only: ".obj" gives the OBJ and
   "<objPath>.mtl", whose material names the file part of `textureName`; ".ply" a PLY; an
   unknown one writes nothing and returns 0). The texture, when the object has one, is written
   to `textureName` exactly as given (relative to the working directory); an empty name or one
   without an image extension then gives -3 after the model files are written. A mesh without
   texture coordinates is written without them. */
PLENMOR_EXPORT int saveMeshToObj(void* mesh, const char* objPath, const char* textureName);

/* Joins `source` into `target`: one 8-bit BGRA texture, the target's at the left and the
   source's right of it, coordinates remapped into it; coinciding vertices merged and unused
   ones dropped; blendshapes carried along. Both need a texture (8-bit, 3 or 4 channels) and
   texture coordinates for every face, else -3 and neither object changes. `source` stays the
   host's, with its coordinates remapped and its texture converted to BGRA. */
PLENMOR_EXPORT int mergeMeshObjects(void* target, void* source);

/* Drops the vertices no face uses, then adds weight * offset of each named blendshape.
   `morphPoseText` holds lines "name=weight" separated by "\n" (a line without "=" is logged
   and skipped; names are not trimmed). Each name's "<name>.bin" in `blendshapesDir` must hold
   12 bytes per vertex (x, y, z floats); a missing folder or file or a wrong size gives -3 and
   the object is left unchanged. A name with "/", "\\" or ".." gives -1. */
PLENMOR_EXPORT int applyBlendshapesToMeshObject(void* mesh, const char* blendshapesDir, const char* morphPoseText);

/* Replaces the object's blendshapes by the ".bin" files of `blendshapesDir` and its
   sub-folders (absolute positions: vertex + offset). A missing folder leaves none; an object
   without vertices, a file of the wrong size or a name found twice give -3. */
PLENMOR_EXPORT int loadBlendshapesForMeshObject(void* mesh, const char* blendshapesDir);

#ifdef __cplusplus
}
#endif
