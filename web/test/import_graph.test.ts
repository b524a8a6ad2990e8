// The page's modules import each other without a circle: every module can be understood (and
// tested) from the modules below it. Type-only and dynamic imports count too. The same holds for
// the folders: the wiring beside main.ts on top, the leaves (base/, i18n/) at the bottom, and no two
// folders that reach each other.
import { readFileSync } from 'node:fs';
import { dirname, join, normalize } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { src_dir, src_files } from './fixtures/helpers';

// Each module (a path relative to src/) with the modules of src/ it imports.
function import_graph(): Map<string, string[]> {
  const files = new Set(src_files());
  const graph = new Map<string, string[]>();
  for (const file of files) {
    const { importedFiles } = ts.preProcessFile(readFileSync(join(src_dir, file), 'utf8'), true, true);
    const targets = importedFiles
      .map((ref) => ref.fileName)
      .filter((name) => name.startsWith('.'))
      .map((name) => normalize(join(dirname(file), name)))
      .map((path) => [`${path}.ts`, `${path}/index.ts`, path].find((candidate) => files.has(candidate)))
      .filter((target): target is string => target !== undefined);
    graph.set(file, [...new Set(targets)]);
  }
  return graph;
}

// The first circle found, as the modules along it (the first repeated at the end), or null.
function find_circle(graph: Map<string, string[]>): string[] | null {
  const done = new Set<string>();
  const path: string[] = [];
  const on_path = new Set<string>();
  const visit = (module: string): string[] | null => {
    if (on_path.has(module)) return [...path.slice(path.indexOf(module)), module];
    if (done.has(module)) return null;
    path.push(module);
    on_path.add(module);
    for (const target of graph.get(module) ?? []) {
      const circle = visit(target);
      if (circle) return circle;
    }
    path.pop();
    on_path.delete(module);
    done.add(module);
    return null;
  };
  for (const module of graph.keys()) {
    const circle = visit(module);
    if (circle) return circle;
  }
  return null;
}

// A module's folder: its first path segment, "." for the modules beside main.ts.
function folder_of(module: string): string {
  const slash = module.indexOf('/');
  return slash < 0 ? '.' : module.slice(0, slash);
}

// Each folder with the other folders its modules import.
function folder_graph(graph: Map<string, string[]>): Map<string, string[]> {
  const folders = new Map<string, Set<string>>();
  for (const [module, targets] of graph) {
    const from = folder_of(module);
    const into = folders.get(from) ?? new Set<string>();
    for (const target of targets) if (folder_of(target) !== from) into.add(folder_of(target));
    folders.set(from, into);
  }
  return new Map([...folders].map(([folder, targets]) => [folder, [...targets].sort()]));
}

describe('import graph', () => {
  it('sees every module and the imports between them', () => {
    const graph = import_graph();
    expect(graph.get('main.ts')).toContain('start.ts');
    expect(graph.get('host/autostart_switch.ts')).toContain('host/autostart.ts');
    expect(graph.get('call/channels.ts')).toContain('call/attempt.ts');
  });

  it('has no circle', () => {
    // Shown as the path round the circle, e.g. "a.ts -> b.ts -> a.ts".
    expect(find_circle(import_graph())?.join(' -> ') ?? null).toBeNull();
  });

  it('finds a circle where there is one', () => {
    const graph = new Map([
      ['a.ts', ['b.ts']],
      ['b.ts', ['c.ts', 'd.ts']],
      ['c.ts', []],
      ['d.ts', ['b.ts']],
    ]);
    expect(find_circle(graph)).toEqual(['b.ts', 'd.ts', 'b.ts']);
  });

  it('has no circle between folders', () => {
    const folders = folder_graph(import_graph());
    expect(folders.get('.')).toContain('call');
    expect(folders.get('base')).toEqual([]);
    expect(find_circle(folders)?.join(' -> ') ?? null).toBeNull();
  });

  it('finds a circle between folders where no module circle is', () => {
    // b/y.ts and b/z.ts are separate modules: the modules go round no circle, their folders do.
    const graph = new Map([
      ['main.ts', ['a/x.ts']],
      ['a/x.ts', ['b/y.ts', 'a/w.ts']],
      ['b/y.ts', []],
      ['b/z.ts', ['a/w.ts']],
      ['a/w.ts', []],
    ]);
    expect(find_circle(graph)).toBeNull();
    expect(find_circle(folder_graph(graph))).toEqual(['a', 'b', 'a']);
  });
});
