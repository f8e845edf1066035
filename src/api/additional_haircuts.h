// The shared steps of the two entry points that add haircuts to an avatar folder
// (plenmor_2::generateAdditionalHaircutsFromJson and ...FromList).
#pragma once

#include "core/params/head_pipeline_parameters.h"
#include "plenmor_2/plenmor_2.h"

#include <string>

// Sets the record's mesh format (OBJ for MESH_FORMAT_OBJ, else PLY) and save-haircut-meshes
// switch (!skipHaircutMeshes), then places the record's haircuts onto the avatar `meshFile`
// and merges `outputDir`'s "haircuts.json" (korvilan::addAdditionalHaircuts). 0 when done;
// -102 for a null `meshFile`, -103 for a null `outputDir` (each logged, nothing touched).
// Failures of the transfer or the list raise exceptions.
int generateAdditionalHaircuts(HeadPipelineParameters& parameters, const char* meshFile, const char* outputDir,
                               plenmor_2::PlenmorMeshFormat meshFormat, bool skipHaircutMeshes);

// The subtype that made the avatar of `avatarDir`, from the "pipeline_subtype" text of its
// "model.json": "head/mobile" gives PIPELINE_SUBTYPE_HEAD, "bust/mobile" PIPELINE_SUBTYPE_BUST,
// and the result 0. -1 when it cannot be told: no such file (logged "Avatar info file is not
// found : <path>"), one that cannot be read or parsed (logged), no object or no text member
// (not logged), another text (logged "Unable to detect pipeline subtype").
int detectSubtypeFromAvatarInfoFile(const std::string& avatarDir, plenmor_2::PlenmorPipelineSubtype& subtype);
