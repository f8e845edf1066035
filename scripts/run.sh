#!/usr/bin/env bash
# Installs what the library and its tools need, builds them, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
bash scripts/build.sh build -DPLENMOR_BUILD_TESTS=OFF -DPLENMOR_BUILD_BENCH=OFF
# Debian's python3-skimage holds the photo.
photo=/usr/lib/python3/dist-packages/skimage/data/astronaut.png
rm -rf build/demo/resources build/demo/avatar
# The demo detector's one face box is the one OpenCV's cascade finds on the photo.
./build/tools/plenmor_demo_folder --output=build/demo/resources --photo="$photo"
./build/tools/plenmor_cli info
mkdir -p build/demo
./build/tools/plenmor_cli avatar --photo="$photo" --resources=build/demo/resources \
  --output_dir=build/demo/avatar --subtype=head/mobile --preview=build/demo/avatar_preview.png \
  --blendshapes=brolt/mobile_51 --gltf \
  --log_file=build/demo/avatar.log
# The haircuts the demo offers, one of them added to the finished avatar, and its list after.
./build/tools/plenmor_cli haircuts --resources=build/demo/resources --output_dir=build/demo/avatar \
  --add_haircut='brolt\short' --log_file=build/demo/haircuts.log
# The Khronos validator on the glTF, where the test command has installed it.
if command -v node >/dev/null 2>&1 && [ -d tests/io/gltf_validator/node_modules/gltf-validator ]; then
  node tests/io/gltf_validator/validate.js build/demo/avatar/model.gltf
fi
