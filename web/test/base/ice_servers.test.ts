import { describe, expect, it, vi } from 'vitest';

describe('relay list', () => {
  it.each([
    ['[{"urls":5}]', []],
    ['[{"urls":"turn:a:3478","username":"u"},{"foo":1}]', [{ urls: 'turn:a:3478', username: 'u' }]],
    ['{"urls":"turn:a"}', []],
    ['not json', []],
  ])('%s gives %j', async (stored, servers) => {
    vi.resetModules();
    localStorage.setItem('custom_turn_servers', stored);
    const ice = await import('../../src/base/ice_servers');
    expect(ice.apply_ice_servers()).toEqual(servers);
  });
});
