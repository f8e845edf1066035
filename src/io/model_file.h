// The entrance to model files: loadModel and saveModel pick a reader or writer by the file
// name's ending (declared in core/model_file_services.h, where the mesh reaches them), and
// every format's readers and writers are reachable from here.
#pragma once

#include "core/mesh/model_file_services.h"
#include "io/binary_ply.h"
#include "io/flat_ply.h"
#include "io/formats/fbx_files.h"
#include "io/formats/obj_files.h"
#include "io/formats/smd_files.h"
#include "io/formats/stl_files.h"
#include "io/formats/vrml_files.h"
#include "io/gltf/gltf_files.h"
#include "io/model_file_helpers.h"
#include "io/text_ply.h"
