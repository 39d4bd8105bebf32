// A network printer outside the till for end-to-end runs: a TCP listener that keeps every document
// the till sends it (across the till's deaths), and reads a document's bytes back as text.
import net from 'node:net';

// Keeps each document of more than a few bytes; answers no paper-status query, so a print with the
// paper check on takes a while.
export async function startNetworkPrinter() {
  const docs = [];
  const server = net.createServer((socket) => {
    const chunks = [];
    socket.on('data', (d) => chunks.push(d));
    socket.on('end', () => {
      const bytes = Buffer.concat(chunks);
      if (bytes.length > 3) docs.push(bytes);
      socket.end();
    });
    socket.on('error', () => {});
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { port: server.address().port, docs, stop: () => server.close() };
}

// The text of a document in IBM866, roughly: enough to find Russian words and a ticket's head.
export function printedText(bytes) {
  const table =
    'АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмноп' +
    '░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀' +
    'рстуфхцчшщъыьэюяЁё';
  let out = '';
  for (const b of bytes) out += b < 0x80 ? String.fromCharCode(b) : (table[b - 0x80] ?? '?');
  return out;
}
