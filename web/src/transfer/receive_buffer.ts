// The receiver's bookkeeping of one file's bytes: the contiguous count (every byte below it is held)
// and the pieces that arrived ahead of it, disjoint, by their offset. Bytes arrive in frames of any
// size, in any order and more than once (lanes, resumed attempts with other chunk sizes): each byte
// is taken once, the first time it arrives, whatever piece it came in, so a piece that overlaps
// held bytes keeps its new ones. Bytes that now follow the count without a gap are handed out in
// order for the store, so a store only ever appends.

export class ReceiveBuffer {
  private held = new Map<number, Uint8Array>();
  private held_total = 0;

  constructor(
    readonly size: number,
    public received = 0,
  ) {}

  // Takes the new bytes of `data` placed at `offset` (cut at the size) and returns the pieces that
  // now follow the contiguous count, in file order; `received` has moved past them.
  take(offset: number, data: Uint8Array): Uint8Array[] {
    let start = Math.max(offset, this.received);
    const end = Math.min(offset + data.byteLength, this.size);
    if (start >= end) return [];
    const piece = (from: number, to: number): void => {
      this.held.set(from, data.subarray(from - offset, to - offset));
      this.held_total += to - from;
    };
    if (this.held.size > 0) {
      const overlapping = [...this.held.entries()]
        .filter(([s, p]) => s < end && s + p.byteLength > start)
        .sort((a, b) => a[0] - b[0]);
      for (const [s, p] of overlapping) {
        if (s > start) piece(start, s);
        start = Math.max(start, s + p.byteLength);
      }
    }
    if (start < end) piece(start, end);
    const ready: Uint8Array[] = [];
    for (let next = this.held.get(this.received); next; next = this.held.get(this.received)) {
      this.held.delete(this.received);
      this.held_total -= next.byteLength;
      ready.push(next);
      this.received += next.byteLength;
    }
    return ready;
  }

  // Bytes held ahead of the contiguous count.
  get ahead(): number {
    return this.held_total;
  }

  get complete(): boolean {
    return this.received >= this.size;
  }
}
