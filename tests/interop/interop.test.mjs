// Drives the built varn-mcp with the official MCP TypeScript SDK client: handshake, ping,
// tools/list (every input schema compiled as JSON Schema), refused calls, the snippets,
// dictation, meeting and clip tools over data made by varn-testdata, and a clean exit at the
// end of input. Every stdout line must be one JSON-RPC message: anything else reaches the
// client's error handler and fails the test.
//
//   VARN_MCP=/path/to/varn-mcp VARN_TESTDATA=/path/to/varn-testdata node --test interop.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError, LATEST_PROTOCOL_VERSION } from '@modelcontextprotocol/sdk/types.js';

const binary = process.env.VARN_MCP;
assert.ok(binary, 'VARN_MCP must name the varn-mcp binary');
const testdata = process.env.VARN_TESTDATA;
assert.ok(testdata, 'VARN_TESTDATA must name the varn-testdata binary');

const TOOLS = [
  'varn_list_meetings', 'varn_get_meeting', 'varn_search_meetings', 'varn_quote',
  'varn_get_glossary', 'varn_list_clips', 'varn_search_clips', 'varn_get_clip_frame',
  'varn_get_clip', 'varn_list_snippets', 'varn_search_dictations',
];

// One server process in a private home; the client with taps on errors, stderr and the exit.
// `prepare` gets the environment before the server starts, to put data into its data root.
async function connect(args = [], prepare = undefined) {
  const home = mkdtempSync(join(tmpdir(), 'varn-interop-'));
  const env = {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: home,
    ORVANTA_HOME: join(home, 'orvanta'),
    VARN_KEYCHAIN_DIR: join(home, 'keychain'),
    ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? 'detect_leaks=1',
  };
  prepare?.(env);
  const transport = new StdioClientTransport({ command: binary, args, env, stderr: 'pipe' });
  const tap = { errors: [], stderr: '', exit: undefined, unknownIds: [] };
  transport.stderr?.on('data', chunk => { tap.stderr += chunk.toString('utf8'); });
  const start = transport.start.bind(transport);
  transport.start = async () => {
    await start();
    transport._process?.once('exit', (code, signal) => { tap.exit = { code, signal }; });
  };
  const client = new Client({ name: 'varn-interop', version: '1.0.0' }, { capabilities: {} });
  client.onerror = error => { tap.errors.push(String(error?.message ?? error)); };
  await client.connect(transport);
  const close = async () => {
    await client.close();
    for (let i = 0; i < 200 && !tap.exit; i++) await new Promise(r => setTimeout(r, 10));
    rmSync(home, { recursive: true, force: true });
  };
  return { client, tap, home, env, close };
}

// What the server writes on stderr at start: the ready line, where its data and keys are, and
// that the data root is missing (the homes of these tests have none).
function started(env, ready) {
  return `${ready}varn-mcp: Datenordner ${env.ORVANTA_HOME}, Schlüsselordner ${env.VARN_KEYCHAIN_DIR}\n` +
    `varn-mcp: Datenordner fehlt: ${env.ORVANTA_HOME}. Alles, was der Server darin sucht, erscheint leer; ORVANTA_HOME prüfen.\n`;
}
const READY = 'varn-mcp 1.0.0 bereit (stdio, nur lesend, nur freigegebene Meetings)\n';

test('handshake, ping, tools/list and refused calls with the SDK client', async () => {
  const { client, tap, home, env, close } = await connect();
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'varn-mcp', title: 'Varn Meetings', version: '1.0.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
    assert.match(client.getInstructions(), /^Varn Meetings: /);
    assert.equal(LATEST_PROTOCOL_VERSION, '2025-11-25');

    assert.deepEqual(await client.ping(), {});

    const { tools } = await client.listTools();
    assert.deepEqual(tools.map(t => t.name), TOOLS);
    const ajv = new Ajv2020({ strict: false, allErrors: true });
    addFormats(ajv);
    for (const tool of tools) {
      assert.equal(tool.inputSchema.type, 'object', tool.name);
      assert.doesNotThrow(() => ajv.compile(tool.inputSchema), tool.name);
      assert.deepEqual(tool.annotations, {
        readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false,
      }, tool.name);
    }

    // A tool that does not exist and a call without its required argument: -32602.
    await assert.rejects(client.callTool({ name: 'varn_nope', arguments: {} }), error => {
      assert.ok(error instanceof McpError);
      assert.equal(error.code, -32602);
      assert.match(error.message, /Invalid params: Unbekanntes Tool\. /);
      return true;
    });
    await assert.rejects(client.callTool({ name: 'varn_get_meeting', arguments: { meetingID: 5 } }), error => {
      assert.equal(error.code, -32602);
      return true;
    });

    // The refusals went to the validation log under the home folder.
    const log = join(home, 'Library', 'Application Support', 'Orvanta', 'mcp-validation.jsonl');
    assert.ok(existsSync(log));
    const records = readFileSync(log, 'utf8').trim().split('\n').map(line => JSON.parse(line));
    assert.deepEqual(records.map(r => [r.tool, r.category]), [
      ['unknown', 'unknown_tool'], ['varn_get_meeting', records[1].category],
    ]);
  } finally {
    await close();
  }
  assert.deepEqual(tap.errors, [], 'every stdout line is one JSON-RPC message');
  assert.deepEqual(tap.exit, { code: 0, signal: null }, 'end of input ends the server with status 0');
  assert.equal(tap.stderr, started(env, READY));
});

test('the protected mode announces itself and changes only the instructions', async () => {
  const plain = await connect();
  const local = await connect(['--include-protected']);
  try {
    assert.notEqual(plain.client.getInstructions(), local.client.getInstructions());
    assert.deepEqual((await plain.client.listTools()).tools, (await local.client.listTools()).tools);
  } finally {
    await plain.close();
    await local.close();
  }
  assert.equal(local.tap.stderr, started(local.env,
    'varn-mcp 1.0.0 bereit (stdio, nur lesend, nur freigegebene Meetings, Lokal-Profile zugelassen)\n'));
  assert.deepEqual([...plain.tap.errors, ...local.tap.errors], []);
});

// The payload of a successful tool result, after checking that its text is the same JSON.
function payloadOf(result) {
  assert.equal(result.isError, false);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  return result.structuredContent;
}

test('the snippets and dictation tools answer the SDK client', async () => {
  const prepare = env => {
    // The history and the access settings through the stores' own operations.
    const made = execFileSync(testdata, {
      env,
      input: JSON.stringify({
        access: { dictations: true, protectedApps: ['com.slack'], protectedLabels: [] },
        dictations: [
          { ts: 1796860799, raw: 'roh', text: 'Angebot für MÜLLER', app: 'com.apple.mail', mode: 'email' },
          { ts: 1796860800, raw: 'roh', text: 'Angebot nach Mitternacht' },
          { ts: 1796860700, raw: 'roh', text: 'Angebot im Slack', app: 'com.slack' },
          { ts: 1796860600, raw: 'Kunde Müller', text: 'Angebot an Müller' },
        ],
      }),
    });
    assert.deepEqual(JSON.parse(made.toString('utf8')), [1, 2, 3, 4]);
    // The snippets file as the app writes it.
    mkdirSync(join(env.ORVANTA_HOME, 'data'), { recursive: true });
    writeFileSync(join(env.ORVANTA_HOME, 'data', 'snippets.json'), JSON.stringify({
      format: 'varn-snippets',
      snippets: [
        { id: 'b', trigger: 'beta', text: 'Zweiter' },
        { id: 'k', trigger: 'schluessel', text: 'sk-abcdefghijklmnop' },
        { id: 'a', trigger: 'Alpha', text: 'Erster' },
      ],
    }));
  };
  const { client, tap, close } = await connect([], prepare);
  try {
    assert.deepEqual(payloadOf(await client.callTool({ name: 'varn_list_snippets', arguments: {} })), {
      count: 2,
      withheld: 1,
      snippets: [
        { id: 'a', trigger: 'Alpha', text: 'Erster' },
        { id: 'b', trigger: 'beta', text: 'Zweiter' },
      ],
    });

    const found = await client.callTool({
      name: 'varn_search_dictations',
      arguments: { query: 'müller', until: '2026-12-09', limit: 5 },
    });
    assert.deepEqual(payloadOf(found), {
      enabled: true,
      count: 1,
      query: 'müller',
      until: '2026-12-10T00:00:00Z',
      dictations: [
        { id: 1, at: '2026-12-09T23:59:59Z', text: 'Angebot für MÜLLER', app: 'com.apple.mail', mode: 'email' },
      ],
    });

    const newest = payloadOf(await client.callTool({ name: 'varn_search_dictations', arguments: {} }));
    assert.deepEqual(newest.dictations.map(d => d.id), [2, 1]);

    // A bad bound is refused before the search.
    await assert.rejects(
      client.callTool({ name: 'varn_search_dictations', arguments: { since: 'gestern' } }),
      error => {
        assert.equal(error.code, -32602);
        return true;
      });
  } finally {
    await close();
  }
  assert.deepEqual(tap.errors, []);
  assert.deepEqual(tap.exit, { code: 0, signal: null });
});

// --- The meeting and glossary tools ---

// The payload shapes the meeting and glossary tools promise, as JSON Schema.
const PLAYBACK = { type: 'string', pattern: '^varn://meeting/[^/]+/[^/?]+\\?rev=[0-9]+$' };
const HEADER = {
  type: 'object',
  required: ['id', 'profile', 'started_at', 'ended_at', 'duration_s', 'recovered', 'consent_mode',
    'notes_count', 'segments_count', 'withheld', 'title'],
  properties: {
    id: { type: 'string' },
    profile: { enum: ['plenth', 'kunde', 'privat', 'mireth'] },
    started_at: { type: 'string', format: 'date-time' },
    withheld: { type: 'boolean' },
  },
};
const PAYLOADS = {
  varn_list_meetings: {
    type: 'object',
    required: ['meetings', 'schema', 'total'],
    additionalProperties: false,
    properties: {
      meetings: { type: 'array', items: HEADER },
      schema: { const: 'varn-meetings/agent-v1' },
      total: { type: 'integer', minimum: 0 },
    },
  },
  varn_get_meeting: {
    allOf: [HEADER, {
      type: 'object',
      required: ['schema', 'revision', 'notes', 'transcript'],
      properties: {
        revision: { type: 'integer', minimum: 1 },
        transcript: {
          type: 'array',
          items: { type: 'object', required: ['id', 'text', 'playback'], properties: { playback: PLAYBACK } },
        },
        hybrid_notes: {
          type: 'array',
          items: {
            type: 'object',
            required: ['note_id', 'claims'],
            properties: {
              claims: {
                type: 'array',
                items: {
                  type: 'object',
                  required: ['text', 'evidence'],
                  properties: {
                    evidence: {
                      type: 'array',
                      items: { type: 'object', required: ['segment_id', 'quote', 'playback'], properties: { playback: PLAYBACK } },
                    },
                  },
                },
              },
            },
          },
        },
      },
    }],
  },
  varn_search_meetings: {
    type: 'object',
    required: ['count', 'hits', 'query'],
    additionalProperties: false,
    properties: {
      count: { type: 'integer', minimum: 0 },
      query: { type: 'string' },
      hits: {
        type: 'array',
        items: {
          type: 'object',
          required: ['meeting_id', 'meeting_title', 'started_at', 'profile', 'field', 'quote', 'match'],
          additionalProperties: false,
          properties: {
            meeting_id: { type: 'string' },
            meeting_title: { type: 'string' },
            started_at: { type: 'string', format: 'date-time' },
            profile: { enum: ['plenth', 'kunde', 'privat', 'mireth'] },
            field: { enum: ['title', 'note', 'transcript', 'highlight'] },
            quote: { type: 'string' },
            match: {
              type: 'object',
              required: ['start', 'end'],
              additionalProperties: false,
              properties: { start: { type: 'integer' }, end: { type: 'integer' } },
            },
            ref_id: { type: 'string' },
            playback: PLAYBACK,
            t: { type: 'number' },
            time: { type: 'string', pattern: '^([0-9]+:)?[0-9]{2}:[0-9]{2}$' },
            speaker: { type: 'string' },
          },
        },
      },
    },
  },
  varn_quote: {
    type: 'object',
    required: ['schema', 'kind', 'meeting', 'revision', 'segment', 'start_ms', 'end_ms', 'channel',
      'speaker_label', 'text', 'source', 'playback'],
    properties: {
      schema: { const: 1 },
      kind: { const: 'meeting.quote' },
      revision: { type: 'integer', minimum: 1 },
      start_ms: { type: 'integer' },
      end_ms: { type: 'integer' },
      channel: { enum: ['mic', 'room', 'system'] },
      source: { const: 'transcript' },
      playback: PLAYBACK,
    },
  },
  varn_get_glossary: {
    type: 'object',
    required: ['aliases', 'terms'],
    additionalProperties: false,
    properties: {
      aliases: {
        type: 'array',
        items: {
          type: 'object',
          required: ['fixed', 'heard'],
          additionalProperties: false,
          properties: { fixed: { type: 'string' }, heard: { type: 'string' } },
        },
      },
      terms: { type: 'array', items: { type: 'string' } },
    },
  },
};

test('the meeting and glossary tools answer the SDK client', async () => {
  const ajv = new Ajv2020({ strict: false, allErrors: true });
  addFormats(ajv);
  const validators = Object.fromEntries(
    Object.entries(PAYLOADS).map(([name, schema]) => [name, ajv.compile(schema)]));
  const prepare = env => {
    // The meetings, their shares and the glossary through the stores' own operations.
    execFileSync(testdata, {
      env,
      input: JSON.stringify({
        meetings: [
          { sample: true, profile: 'privat', startedAt: 1796774400 },
          {
            id: 'gone', profile: 'mireth', startedAt: 1796778000, share: 'revoked',
            segments: [{ id: 's1', text: 'Das Budget ist gestrichen.', t0: 0, t1: 2 }],
          },
        ],
        glossary: { terms: ['Varn', 'Yoga'], aliases: { warn: 'Varn' } },
      }),
    });
  };
  const { client, tap, close } = await connect([], prepare);
  // The payload of a call, validated against the tool's payload schema.
  const valid = async (name, args) => {
    const payload = payloadOf(await client.callTool({ name, arguments: args }));
    assert.ok(validators[name](payload), `${name}: ${ajv.errorsText(validators[name].errors)}`);
    return payload;
  };
  try {
    const list = await valid('varn_list_meetings', {});
    assert.equal(list.total, 1);
    const id = list.meetings[0].id;
    assert.equal(id, 'synthetic-0001');

    const meeting = await valid('varn_get_meeting', { id });
    assert.equal(meeting.revision, 1);
    assert.equal(meeting.enricher, 'extractive-v1');
    assert.ok(meeting.hybrid_notes.length > 0);

    const found = await valid('varn_search_meetings', { query: 'Euro pro Stunde', fields: ['transcript'] });
    assert.ok(found.count > 0);
    assert.ok(found.hits.every(hit => hit.meeting_id === id && hit.field === 'transcript'));

    const hit = found.hits[0];
    const quote = await valid('varn_quote', { meeting_id: id, segment_id: hit.ref_id });
    assert.equal(quote.playback, hit.playback);
    // The address of a hit names the same quote.
    assert.deepEqual(await valid('varn_quote', { meeting_id: hit.playback }), quote);

    assert.deepEqual(await valid('varn_get_glossary', {}), {
      aliases: [{ fixed: 'Varn', heard: 'warn' }],
      terms: ['Varn', 'Yoga'],
    });

    // Refusals about data are tool results with isError, not protocol errors.
    const revoked = await client.callTool({ name: 'varn_get_meeting', arguments: { id: 'gone' } });
    assert.equal(revoked.isError, true);
    assert.deepEqual(revoked.structuredContent, { error: 'access_revoked', meeting: 'gone' });
    assert.match(revoked.content[0].text, /^access_revoked: Zugriff widerrufen\. /);
    const missing = await client.callTool({ name: 'varn_quote', arguments: { meeting_id: id, segment_id: 'nope' } });
    assert.equal(missing.isError, true);
    assert.match(missing.content[0].text, /^not_found: Segment nicht gefunden\. /);
  } finally {
    await close();
  }
  assert.deepEqual(tap.errors, []);
  assert.deepEqual(tap.exit, { code: 0, signal: null });
});

// --- The clip tools ---

const CLIP_ID = '6F9619FF-8B86-4D01-B42D-00C04FC964FF';
const CLIP_PLAYBACK = { type: 'string', pattern: '^varn://clip/[0-9A-F-]{36}\\?t=[0-9]+\\.[0-9]$' };
const FRAME = {
  type: 'object',
  required: ['schema', 'clip_id', 'title', 't', 'time', 'duration_s', 'width', 'height', 'mime_type',
    'bytes', 'style', 'playback'],
  additionalProperties: false,
  properties: {
    schema: { const: 'varn.clips.agent/v1' },
    clip_id: { type: 'string', pattern: '^[0-9A-F-]{36}$' },
    title: { type: 'string' },
    t: { type: 'number', minimum: 0 },
    time: { type: 'string', pattern: '^[0-9]+:[0-9]{2}$' },
    duration_s: { type: 'number', minimum: 0 },
    width: { type: 'integer', minimum: 1, maximum: 1920 },
    height: { type: 'integer', minimum: 1 },
    mime_type: { enum: ['image/png', 'image/jpeg'] },
    bytes: { type: 'integer', minimum: 1 },
    style: { enum: ['original', 'obsidian', 'warmStone'] },
    playback: CLIP_PLAYBACK,
    quote: { type: 'string' },
    marker: {
      type: 'object',
      required: ['number', 'kind', 't', 'point'],
      additionalProperties: false,
      properties: {
        number: { type: 'integer', minimum: 1 },
        kind: { enum: ['pen', 'arrow', 'pin', 'rect'] },
        t: { type: 'number' },
        point: {
          type: 'object',
          required: ['x', 'y'],
          additionalProperties: false,
          properties: { x: { type: 'number' }, y: { type: 'number' } },
        },
      },
    },
  },
};

test('the SDK client fetches a clip frame', async () => {
  const ajv = new Ajv2020({ strict: false, allErrors: true });
  const validFrame = ajv.compile(FRAME);
  let library;
  const args = [];
  const prepare = env => {
    // A short clip recorded by the synthesiser, sealed with its transcript by the clip store.
    library = join(env.HOME, 'lib');
    args.push('--clips', library);
    execFileSync(testdata, {
      env,
      input: JSON.stringify({
        clips: {
          root: library,
          items: [{
            id: CLIP_ID, profile: 'privat', createdAt: 1796774400, title: 'Dashboard',
            markers: [{ time: 1.2, kind: 'arrow', x: 0.25, y: 0.75 }],
            transcript: [{ start: 0.5, end: 1.5, text: 'Hier klicken' }],
          }],
        },
      }),
    });
  };
  const { client, tap, close } = await connect(args, prepare);
  try {
    const list = payloadOf(await client.callTool({ name: 'varn_list_clips', arguments: {} }));
    assert.deepEqual(list.clips.map(clip => clip.id), [CLIP_ID]);

    const result = await client.callTool({
      name: 'varn_get_clip_frame',
      arguments: { clip_id: list.clips[0].markers[0].playback, format: 'png', max_width: 320 },
    });
    assert.equal(result.isError, false);
    assert.equal(result.content.length, 2);
    const [image, text] = result.content;
    assert.equal(image.type, 'image');
    assert.equal(image.mimeType, 'image/png');
    const bytes = Buffer.from(image.data, 'base64');
    assert.equal(bytes.toString('base64'), image.data, 'standard padded Base64');
    assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.equal(text.type, 'text');
    const frame = result.structuredContent;
    assert.deepEqual(JSON.parse(text.text), frame);
    assert.ok(validFrame(frame), ajv.errorsText(validFrame.errors));
    assert.equal(frame.bytes, bytes.length);
    assert.ok(frame.width <= 320);
    assert.equal(frame.clip_id, CLIP_ID);
    assert.equal(frame.t, 1.2);
    assert.equal(frame.quote, 'Hier klicken');
    assert.deepEqual(frame.marker, { number: 1, kind: 'arrow', t: 1.2, point: { x: 0.25, y: 0.75 } });

    // A refusal about data is a tool result the client reads, not a protocol error.
    const missing = await client.callTool({
      name: 'varn_get_clip_frame', arguments: { clip_id: CLIP_ID, timestamp_s: 99 },
    });
    assert.equal(missing.isError, true);
    assert.deepEqual(missing.structuredContent, { clip: CLIP_ID, error: 'out_of_range' });
  } finally {
    await close();
  }
  assert.ok(library);
  assert.deepEqual(tap.errors, []);
  assert.deepEqual(tap.exit, { code: 0, signal: null });
});
