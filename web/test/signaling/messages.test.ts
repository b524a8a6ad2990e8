import { describe, expect, it } from 'vitest';
import { candidate_text, msg } from '../../src/signaling/messages';

// Peers and tests compare these texts byte for byte.
describe('messages the page writes', () => {
  it.each([
    [msg.login('482917305'), '{"type":"login","id":"482917305"}'],
    [msg.ping(), '{"type":"ping"}'],
    [msg.offer('111', 'p', 'v=0', 's1'), '{"type":"offer","target":"111","pin":"p","sdp":"v=0","sessionId":"s1"}'],
    [msg.answer('111', 'v=0', 's1'), '{"type":"answer","target":"111","sdp":"v=0","sessionId":"s1"}'],
    [msg.answer('111', 'v=0', null), '{"type":"answer","target":"111","sdp":"v=0","sessionId":null}'],
    [msg.answer('111', 'v=0', undefined), '{"type":"answer","target":"111","sdp":"v=0"}'],
    [msg.viewer_ice('111', 'null', 's1'), '{"type":"ice","target":"111","candidate":"null","sessionId":"s1"}'],
    [msg.relay_ice('111', '{"candidate":"c"}'), '{"type":"ice","target":"111","candidate":"{\\"candidate\\":\\"c\\"}"}'],
    [msg.error('111', 'm'), '{"type":"error","target":"111","message":"m"}'],
    [
      msg.login_required('111', 'windows_locked_password_supported', 'windows'),
      '{"type":"login_required","target":"111","reason":"windows_locked_password_supported","platform":"windows"}',
    ],
    [
      msg.login_input('111', 'bob', 'a', 'b', 's1'),
      '{"type":"login_input","target":"111","username":"bob","authPassword":"a","loginPassword":"b","sessionId":"s1"}',
    ],
    [
      msg.login_input('111', '', 'a', 'b', null),
      '{"type":"login_input","target":"111","authPassword":"a","loginPassword":"b","sessionId":null}',
    ],
    [msg.custom_request_logs('111', '222'), '{"type":"custom_request_logs","target":"111","source":"222"}'],
    [
      msg.custom_response_logs('111', '222', ['x']),
      '{"type":"custom_response_logs","target":"111","source":"222","logs":["x"]}',
    ],
  ])('%j', (message, text) => {
    expect(JSON.stringify(message)).toBe(text);
  });

  it('a candidate is always a text: its JSON in the host\'s key order, or "null"', () => {
    const init = { usernameFragment: 'u', sdpMLineIndex: 0, sdpMid: '0', candidate: 'candidate:1' };
    expect(candidate_text(init)).toBe('{"candidate":"candidate:1","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":"u"}');
    expect(candidate_text(null)).toBe('null');
  });
});
