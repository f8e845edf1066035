// What the avatar and haircut getters read into the interface state before handing it out.
#pragma once

// Makes the avatar of the folder `avatarDir` ("model.ply", else "model.obj") the one the state
// holds, reading the file only when it is not the one held. False, with the state unchanged,
// when neither file is there ("Avatar mesh file is not found!") or the file gives no avatar
// (logged with "Error: "). `avatarDir` must not be null.
bool loadMeshFromDir(const char* avatarDir);

// Makes the haircut `haircutName` (either name form) of the folder `avatarDir`, or of the
// in-memory avatar when it is null, the state's cached haircut, reading it only when the
// cache holds another name or source. False, with the cache unchanged, when the haircut is
// not there; the reasons of a failed read are logged with "Error: ".
bool readAndSaveHaircutDataIfNeed(const char* haircutName, const char* avatarDir);
