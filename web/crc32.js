// The CRC-32 of the zip format (polynomial 0xEDB88320), as the global
// Crc32: the page's zip writer and the worker's zip reader both load it.
'use strict';

const Crc32 = (() => {
const table = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

// The CRC-32 of what `crc` was taken over (0 for nothing), then `bytes`.
function update(crc, bytes) {
  let c = (crc ^ 0xFFFFFFFF) >>> 0;
  for (let i = 0; i < bytes.length; i++) c = table[(c ^ bytes[i]) & 0xFF] ^ (c >>> 8);
  return (c ^ 0xFFFFFFFF) >>> 0;
}

return {update, of: (bytes) => update(0, bytes)};
})();
