/* A C host of the mesh-object interface: it links nothing of the library, opens
   libplenmor_2.so at run time and resolves the seven functions by their bare names. It never
   calls initPlenmor, so every failure code below comes from a library that was not started.
   It writes its own head (text PLY with texture coordinates, a PPM texture) and haircut (OBJ,
   texture from RGBA bytes), poses the head with a blendshape, attaches the set, joins the
   haircut and saves the result, then tries bad inputs. Exits 0 when all went as expected. */
#include "plenmor_2/mesh_objects.h"

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void* (*CreateFn)(const char*, const char*, const char*);
typedef void* (*CreateWithTextureFn)(const char*, const char*, const unsigned char*, int, int);
typedef int (*ReleaseFn)(void*);
typedef int (*SaveFn)(void*, const char*, const char*);
typedef int (*MergeFn)(void*, void*);
typedef int (*ApplyFn)(void*, const char*, const char*);
typedef int (*LoadFn)(void*, const char*);
typedef void (*LastErrorFn)(char*, int);

static int failures = 0;
static void* library = NULL;

static void expect(int ok, const char* what) {
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

static void* resolve(const char* name) {
    void* symbol = dlsym(library, name);
    if (symbol == NULL) {
        printf("FAILED: %s is not exported\n", name);
        exit(1);
    }
    return symbol;
}

static void path(char* out, const char* folder, const char* name) {
    if (snprintf(out, 1024, "%s/%s", folder, name) >= 1024) {
        printf("FAILED: the scratch path is too long\n");
        exit(1);
    }
}

static int writeText(const char* file, const char* text) {
    FILE* f = fopen(file, "wb");
    if (f == NULL) return 0;
    fputs(text, f);
    return fclose(f) == 0;
}

static int writeFloats(const char* file, const float* values, size_t count) {
    FILE* f = fopen(file, "wb");
    if (f == NULL) return 0;
    size_t written = fwrite(values, sizeof(float), count, f);
    return fclose(f) == 0 && written == count;
}

/* Lines of the file that begin with `prefix`; -1 when it cannot be read. */
static int countLines(const char* file, const char* prefix) {
    char line[512];
    int count = 0;
    FILE* f = fopen(file, "rb");
    if (f == NULL) return -1;
    while (fgets(line, sizeof(line), f) != NULL) count += strncmp(line, prefix, strlen(prefix)) == 0;
    fclose(f);
    return count;
}

static int endsWith(const char* text, const char* suffix) {
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && strcmp(text + n - m, suffix) == 0;
}

int main(int argc, char** argv) {
    char head[1024], hair[1024], texture[1024], shapes[1024], smile[1024], obj[1024], image[1024], missing[1024];
    char error[256];
    /* Head: a square of four vertices, two faces, lifted by 0.5 by its blendshape. Haircut: a
       triangle sharing the posed head's vertex (1, 1, 1), so the joined mesh has
       4 + 3 - 1 = 6 vertices. */
    const char* headPly =
        "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 2\nproperty list uchar int vertex_indices\nproperty list uchar float texcoord\nend_header\n"
        "0 0 0\n1 0 0\n0 1 0\n1 1 0.5\n3 0 1 2 6 0 0 1 0 0 1\n3 2 1 3 6 0 1 1 0 0.75 0.25\n";
    const char* hairObj = "v 1 1 1\nv 2 1 1\nv 1 2 1\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n";
    const char* ppm = "P3\n2 2\n255\n255 0 0  0 255 0  0 0 255  255 255 255\n";
    const float offsets[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const unsigned char rgba[8] = {10, 20, 30, 255, 40, 50, 60, 255};
    CreateFn createMeshObject;
    CreateWithTextureFn createMeshObjectWithTexture;
    ReleaseFn releaseMeshObject;
    SaveFn saveMeshToObj;
    MergeFn mergeMeshObjects;
    ApplyFn applyBlendshapesToMeshObject;
    LoadFn loadBlendshapesForMeshObject;
    LastErrorFn getLastError;
    void *headObject, *hairObject, *empty;

    if (argc != 3) {
        fprintf(stderr, "usage: %s <libplenmor_2.so> <scratch folder>\n", argv[0]);
        return 2;
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        printf("FAILED: dlopen: %s\n", dlerror());
        return 1;
    }
    /* POSIX lets dlsym's data pointer stand for a function. */
    createMeshObject = (CreateFn)resolve("createMeshObject");
    createMeshObjectWithTexture = (CreateWithTextureFn)resolve("createMeshObjectWithTexture");
    releaseMeshObject = (ReleaseFn)resolve("releaseMeshObject");
    saveMeshToObj = (SaveFn)resolve("saveMeshToObj");
    mergeMeshObjects = (MergeFn)resolve("mergeMeshObjects");
    applyBlendshapesToMeshObject = (ApplyFn)resolve("applyBlendshapesToMeshObject");
    loadBlendshapesForMeshObject = (LoadFn)resolve("loadBlendshapesForMeshObject");
    getLastError = (LastErrorFn)resolve("_ZN9plenmor_212getLastErrorEPci");

    path(head, argv[2], "head.ply");
    path(hair, argv[2], "hair.obj");
    path(texture, argv[2], "head.ppm");
    path(shapes, argv[2], "shapes");
    path(smile, shapes, "smile.bin");
    path(obj, argv[2], "joined.obj");
    path(image, argv[2], "joined.png");
    path(missing, argv[2], "missing");
    remove(obj);
    remove(image);
    expect(writeText(head, headPly) && writeText(hair, hairObj) && writeText(texture, ppm), "fixtures written");

    /* No start-up has run: a failed check inside is still a code. */
    empty = createMeshObject(missing, "", NULL);
    expect(empty != NULL, "an unreadable mesh file gives an object");
    expect(loadBlendshapesForMeshObject(empty, missing) == -3, "blendshapes for an object without vertices: -3");
    getLastError(error, sizeof(error));
    expect(endsWith(error, "Error code: -3"), "the last-error text names -3");
    expect(releaseMeshObject(empty) == 0, "release");

    headObject = createMeshObject(head, "", texture);
    hairObject = createMeshObjectWithTexture(hair, "", rgba, 2, 1);
    expect(headObject != NULL, "head from PLY with a texture file");
    expect(hairObject != NULL, "haircut from OBJ with RGBA bytes");
    if (headObject == NULL || hairObject == NULL) return 1;

    /* Blendshapes: the folder is made by the host's own means. */
    expect(mkdir(shapes, 0755) == 0 || errno == EEXIST, "blendshape folder made");
    expect(writeFloats(smile, offsets, 12), "delta file written");
    expect(applyBlendshapesToMeshObject(headObject, shapes, "smile=0.5\n") == 0, "pose the head");
    expect(loadBlendshapesForMeshObject(headObject, shapes) == 0, "attach the set");
    expect(mergeMeshObjects(headObject, hairObject) == 0, "join head and haircut");
    expect(saveMeshToObj(headObject, obj, image) == 0, "save the joined mesh");
    expect(countLines(obj, "v ") == 6, "the joined OBJ has 6 vertices");
    expect(countLines(obj, "f ") == 3, "the joined OBJ has 3 faces");
    /* The pose lifted the head by 0.5: its first vertex is (0, 0, 0.5). */
    expect(countLines(obj, "v 0 0 0.5") == 1, "the posed vertex is written");
    {
        char mtl[1100];
        snprintf(mtl, sizeof(mtl), "%s.mtl", obj);
        expect(countLines(mtl, "map_Kd joined.png") == 1, "the material names the texture");
        expect(countLines(image, "") >= 0, "the texture image is written");
    }

    /* Bad inputs: codes or null, never a crash. */
    expect(createMeshObject(NULL, "", NULL) == NULL, "null mesh path: null");
    expect(createMeshObject(head, NULL, NULL) == NULL, "null uv mesh path: null");
    expect(createMeshObjectWithTexture(head, "", NULL, 2, 2) == NULL, "null pixel buffer: null");
    expect(createMeshObjectWithTexture(head, "", rgba, 0, 2) == NULL, "zero width: null");
    expect(saveMeshToObj(NULL, obj, image) == -1, "save a null handle: -1");
    expect(mergeMeshObjects(headObject, headObject) == -1, "merge one object with itself: -1");
    expect(mergeMeshObjects(headObject, NULL) == -1, "merge a null handle: -1");
    expect(applyBlendshapesToMeshObject(headObject, shapes, "../shapes/smile=1") == -1, "a name leaving the folder: -1");
    expect(applyBlendshapesToMeshObject(headObject, missing, "") == -3, "a missing blendshape folder: -3");
    expect(applyBlendshapesToMeshObject(headObject, shapes, "smile=1") == -3, "a delta file of the wrong size: -3");
    expect(loadBlendshapesForMeshObject(NULL, shapes) == -1, "load for a null handle: -1");
    getLastError(error, sizeof(error));
    expect(endsWith(error, "Error code: -1"), "the last-error text names the last code");

    expect(releaseMeshObject(hairObject) == 0 && releaseMeshObject(headObject) == 0, "release both");
    expect(releaseMeshObject(NULL) == 0, "release null");
    if (failures == 0) printf("mesh object host: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
