// Writes a gzip (".gz") and a brotli (".br") copy beside every text file of the front end's
// build, at the strongest settings: serve mode sends them as they are to clients that accept
// them, so nothing is compressed while a request waits. A copy that would not be smaller is
// left out. Run by the build after the front end is built; the folder is the only argument.
import { readdirSync, readFileSync, writeFileSync, statSync } from 'node:fs';
import { join, extname } from 'node:path';
import { gzipSync, brotliCompressSync, constants } from 'node:zlib';

const compressible = new Set(['.html', '.js', '.mjs', '.css', '.json', '.map', '.svg', '.txt', '.ttf', '.ico']);

function walk(folder) {
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) {
      walk(path);
      continue;
    }
    if (!compressible.has(extname(name).toLowerCase())) continue;
    const bytes = readFileSync(path);
    const gz = gzipSync(bytes, { level: 9 });
    const br = brotliCompressSync(bytes, {
      params: {
        [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
        [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
      },
    });
    if (gz.length < bytes.length) writeFileSync(path + '.gz', gz);
    if (br.length < bytes.length) writeFileSync(path + '.br', br);
  }
}

walk(process.argv[2]);
