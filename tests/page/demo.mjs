// A full set of believable replies that fills every view, for layout checks,
// the accessibility audit and screenshots.
import { healthyReplies, ok } from './fixtures.mjs';

export const ONBOARDED = {
  'brindle-onboarding': JSON.stringify({ registered: true, 'key-issued': true, 'topped-up': true }),
};

export function demoReplies() {
  return {
    ...healthyReplies(),
    'sources.status': ok({
      gateway: { state: 'AVAILABLE' },
      cloud: { state: 'UNVERIFIABLE', reasonCode: 'CLOUD_TIMEOUT' },
      conductor: { state: 'RUNNING' },
    }),
    'conductor.stages': ok({
      stages: [
        { stage: 'bridge', status: 'COMPLETE' },
        { stage: 'window', status: 'PENDING_HUMAN' },
        { stage: 'packaging', status: 'BLOCKED', reasonCode: 'WAITING_ON_SIGNING' },
        { stage: 'docs', status: 'UNVERIFIED' },
      ],
    }),
    'conductor.gates': ok({
      gates: [
        { gateId: 'gate-1', title: 'Merge the window', generation: 2 },
        { gateId: 'release/0.3.1', title: 'Publish the unsigned build', generation: 1 },
      ],
      decisionRoute: 'LOCAL',
    }),
    'plugin.hosts': ok({
      hosts: [
        { host: 'claude-code', detected: true, state: 'installed', installedVersion: '0.3.1', bundledVersion: '0.3.1' },
        { host: 'codex', detected: true, state: 'update-available', installedVersion: '0.2.9', bundledVersion: '0.3.1', limitation: 'evidence-write' },
      ],
    }),
    'update.status': ok({ state: 'DISABLED', downloadPage: 'https://download.brindlecrew.example/desktop/' }),
  };
}
