// Runs the Khronos glTF validator on the files named on the command line. Prints, per file,
// its error and warning counts and every error and warning; exits 0 when no file has an
// error, 1 otherwise, and 77 when the package is not installed here.
'use strict';
const fs = require('fs');
const path = require('path');

let validator;
try {
  validator = require(path.join(__dirname, 'node_modules', 'gltf-validator'));
} catch (e) {
  console.log('gltf-validator is not installed in ' + __dirname);
  process.exit(77);
}

// External buffers and images are read from the document's own folder only.
function resources(folder) {
  return (uri) => new Promise((resolve, reject) => {
    const target = path.resolve(folder, decodeURIComponent(uri));
    const relative = path.relative(folder, target);
    if (relative.startsWith('..') || path.isAbsolute(relative)) {
      reject(new Error('outside the document folder: ' + uri));
      return;
    }
    fs.readFile(target, (error, data) => (error ? reject(error) : resolve(new Uint8Array(data))));
  });
}

async function main(files) {
  let failed = false;
  for (const file of files) {
    const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
      uri: path.basename(file),
      format: 'gltf',
      maxIssues: 200,
      externalResourceFunction: resources(path.dirname(path.resolve(file))),
    });
    const issues = report.issues;
    console.log(`${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings`);
    for (const message of issues.messages) {
      if (message.severity > 1) continue;  // infos and hints
      const kind = message.severity === 0 ? 'ERROR' : 'WARNING';
      console.log(`  ${kind} ${message.code} ${message.pointer || ''}: ${message.message}`);
    }
    if (issues.numErrors > 0) failed = true;
  }
  process.exit(failed ? 1 : 0);
}

main(process.argv.slice(2)).catch((error) => {
  console.log('validation failed: ' + error);
  process.exit(2);
});
