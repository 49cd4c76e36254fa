// Operator console: the key view, its onboarding checklist, the secret key
// and the sign-in state.

/** Onboarding steps, equal to the `data-ob` values of the toggles, in order. */
const ONBOARDING_STEPS = Object.freeze(['registered', 'key-issued', 'topped-up']);
/** Local-storage key of the onboarding record; the page's only stored state. */
const ONBOARDING_STORAGE_KEY = 'brindle-onboarding';
/** The record as last read at start-up and changed by clicks; written back whole. */
let onboardingRecord = {};
/** A `login.setKey` is in flight: its submit button stays disabled until the reply. */
let keyInFlight = false;

/**
 * The stored onboarding record: an object of step name to boolean. Missing,
 * unreadable, unparsable or non-object records count as empty.
 */
function readOnboarding() {
  try {
    const text = window.localStorage.getItem(ONBOARDING_STORAGE_KEY);
    return text === null ? {} : recordOf(JSON.parse(text));
  } catch (e) {
    return {};
  }
}

/** Draws the checklist and the key form's lock from the stored record; whether every step is ticked. */
function renderOnboarding() {
  return drawOnboarding(readOnboarding());
}

/** Draws the checklist and the key form's lock from `record`; whether every step is ticked. */
function drawOnboarding(record) {
  let ticked = 0;
  for (const button of document.querySelectorAll('[data-ob]')) {
    const on = record[button.getAttribute('data-ob')] === true;
    button.setAttribute('aria-pressed', on ? 'true' : 'false');
    const item = button.closest('li');
    if (item) item.classList.toggle('done', on);
    if (on) ticked += 1;
  }
  const complete = ticked === ONBOARDING_STEPS.length;
  fill(document.getElementById('ob-progress'), ['已完成 ' + ticked + ' / ' + ONBOARDING_STEPS.length]);
  fill(document.getElementById('key-lede'), [complete
    ? '下面填入你在 Tolvane 拿到的 key。模型调用固定经 Tolvane 网关，不能改为其它地址。'
    : '先完成上面三步，再填 key。key 只存在这台电脑。']);
  // While locked, the lede (which then says why) describes both controls.
  const input = document.getElementById('k-input');
  if (input) {
    input.disabled = !complete;
    input.setAttribute('aria-describedby', complete ? 'k-help' : 'key-lede k-help');
  }
  const submit = document.querySelector('#key-form [type="submit"]');
  if (submit) {
    lock(submit, !complete || keyInFlight);
    describeBy(submit, complete ? [] : ['key-lede']);
  }
  return complete;
}

/** Wires the three toggles; each click flips its step and writes the whole record. */
function initOnboarding() {
  onboardingRecord = readOnboarding();
  for (const button of document.querySelectorAll('[data-ob]')) {
    button.addEventListener('click', () => {
      onboardingRecord[button.getAttribute('data-ob')] = button.getAttribute('aria-pressed') !== 'true';
      try {
        window.localStorage.setItem(ONBOARDING_STORAGE_KEY, JSON.stringify(onboardingRecord));
      } catch (e) {
        // A storage that refuses writes would otherwise keep the key form
        // locked for good: the ticks then live in memory for this run.
        drawOnboarding(onboardingRecord);
        return;
      }
      renderOnboarding();
    });
  }
  renderOnboarding();
}

/**
 * Key form submit: the typed key goes to the runtime unchanged and leaves
 * the input before the call, so the page never holds it past this handler.
 */
function onKeySubmit() {
  const input = document.getElementById('k-input');
  const submit = document.querySelector('#key-form [type="submit"]');
  if (keyInFlight || input.disabled) return Promise.resolve();
  const key = input.value;
  input.value = '';
  keyInFlight = true;
  if (submit) lock(submit, true);
  return invoke('login.setKey', { key: key }).then((reply) => {
    keyInFlight = false;
    // The checklist's lock shows on the input, which stays usable meanwhile.
    if (submit) lock(submit, input.disabled);
    const result = recordOf(reply.result);
    let text;
    if (!succeeded(reply)) text = notReadyText(reply.reasonCode);
    else if (result.state === 'LOGGED_IN') text = '已登录';
    else text = '未登录：' + (textOf(result.reasonCode) || textOf(result.state));
    fill(slot('key-result'), [text]);
    return refresh();
  });
}

/**
 * Key deletion: no confirmation; the refresh shows the new state. The
 * result line of an earlier key submission goes, as it told of the key
 * that was just deleted.
 */
function onKeyDelete() {
  return invoke('login.deleteKey').then(() => {
    fill(slot('key-result'), []);
    return refresh();
  });
}

/** Whether a `login.status` reply says LOGGED_IN; the host and pairing cards unlock on it. */
function isLoggedIn(reply) {
  return succeeded(reply) && recordOf(reply.result).state === 'LOGGED_IN';
}

/** Sign-in state badge with its reason code, then the key's fingerprint when known. */
function renderLogin() {
  return drawLatest(renderLogin, ['login.status'], (reply) => {
    const result = resultOf(reply, { state: 'UNAVAILABLE' });
    const fingerprint = textOf(result.keyFingerprint);
    fill(slot('login-state'), [
      badge(result.state, result.reasonCode),
      fingerprint !== '' ? el('span', { class: 'muted', text: '指纹 ' + fingerprint }) : null
    ]);
  });
}
