// The QR form of an offline-pairing offer: "ovra://sdp/" + base64url (no padding) of the raw DEFLATE
// stream of the SDP's UTF-8 bytes.
import QRCode from 'qrcode';

export const SDP_QR_PREFIX = 'ovra://sdp/';

async function run_through(stream: CompressionStream, bytes: Uint8Array): Promise<Uint8Array> {
  const writer = stream.writable.getWriter();
  // Not awaited: the output is read meanwhile, so a large input cannot stall on back-pressure.
  const written = writer.write(bytes).then(() => writer.close());
  const reader = stream.readable.getReader();
  const chunks: Uint8Array[] = [];
  let length = 0;
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    chunks.push(value);
    length += value.length;
  }
  await written;
  const out = new Uint8Array(length);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}

// Raw DEFLATE. Engines without the "deflate-raw" format (the webview's engine) make a zlib stream,
// whose 2-byte header and 4-byte checksum around the same raw stream are cut off.
export async function deflate_raw(bytes: Uint8Array, raw_supported = true): Promise<Uint8Array> {
  let stream: CompressionStream | null = null;
  if (raw_supported) {
    try {
      stream = new CompressionStream('deflate-raw' as CompressionFormat);
    } catch {
      stream = null;
    }
  }
  if (stream) return run_through(stream, bytes);
  const zlib = await run_through(new CompressionStream('deflate'), bytes);
  return zlib.subarray(2, zlib.length - 4);
}

export function base64url(bytes: Uint8Array): string {
  let text = '';
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export async function sdp_qr_payload(sdp: string): Promise<string> {
  return SDP_QR_PREFIX + base64url(await deflate_raw(new TextEncoder().encode(sdp)));
}

// Draws the offer's QR code and shows its box; a failure (an SDP too long for a QR code) is only
// warned: the text and its copy still serve.
export async function draw_sdp_qr(sdp: string): Promise<void> {
  const container = document.getElementById('sdp-qr-container');
  const canvas = document.getElementById('sdp-qr-canvas') as HTMLCanvasElement | null;
  if (!container || !canvas) return;
  try {
    await QRCode.toCanvas(canvas, await sdp_qr_payload(sdp), {
      width: 200,
      margin: 1,
      errorCorrectionLevel: 'L',
      color: { dark: '#000000', light: '#ffffff' },
    });
    container.style.display = 'flex';
  } catch (err) {
    console.warn('[QR] SDP QR code 生成失敗:', err);
  }
}
