"""What a screen reader hears in the real shell, read through AT-SPI.

Runs inside a D-Bus session (the accessibility bus is started on demand)
on an X display: starts the shell, walks its web page's tree in the key
view, the status view and the gates drawer, moving between them with the
links' own actions, as a screen reader does. It checks what a user would
hear (every decision button tells its gate, a disabled control says why,
live regions are named, the prompt block opens and closes with its state)
and compares the named and interactive nodes with Chromium's tree of the
same page (written by tests/page/a11y-tree.test.mjs), role, name,
description and states, allowing only the differences listed in KNOWN.

    atspi_tree.py SHELL DATA_DIR CHROMIUM_JSON ARTIFACT_DIR

Exits 0 when every check passed; prints each failure otherwise.
"""
import difflib
import json
import os
import subprocess
import sys
import time

import pyatspi

# AT-SPI role -> the vocabulary both engines' trees are reduced to; other
# roles are left out (paragraphs, sections, list items...).
ROLES = {
    'link': 'link', 'push button': 'button', 'toggle button': 'toggle', 'check box': 'checkbox',
    'password text': 'textbox', 'entry': 'textbox', 'heading': 'heading', 'dialog': 'dialog',
    'status bar': 'status', 'list': 'list', 'list item': 'listitem', 'article': 'article', 'grouping': 'group',
    'panel': 'group',
}
# Landmarks carry their ARIA role in the `xml-roles` attribute.
LANDMARKS = {'banner', 'navigation', 'main', 'region'}

# WebKitGTK names these from their content (a list item by its text, an
# article by its heading); Chromium leaves them unnamed. A screen reader
# reads the content either way, so their names are not compared.
UNNAMED = {'listitem', 'article'}

# The differences from Chromium that remain, each with its reason: the
# engine whose tree alone holds the node, how to know the node, why.
KNOWN = [
    ('Chromium', lambda r: r['role'] == 'group' and r['name'] == '',
     'the prompt block (details) is a group in Chromium; WebKitGTK gives it no role at all. Its summary, '
     'a button in both, carries the open state, which is what a screen reader offers'),
    ('WebKitGTK', lambda r: r['role'] == 'group' and r['name'] == '3 张待决',
     'the gate count (a span with aria-label) is a panel of its own in WebKitGTK; Chromium reads it only '
     'as part of the link\'s name, which both engines give as "人工门 3 张待决"'),
]

LEDE_LOCKED = '先完成上面三步，再填 key。key 只存在这台电脑。'
KEY_HELP = 'key 只存在这台电脑。本产品云端只见到它的哈希，不见明文。'
HP_GATE = '需先完成 key 校验（插件运行时在本机读取它）。'
PAIR_GATE = '需先完成上方 key 校验，再兑换配对码。'
HP_HEADING = '② 下一步：把插件装进 Claude Code / Codex'
GATE_TITLES = ['视图评审 · console-views', '发布候选', '合并 bridge 核心']
GATES_LINK = f'人工门 {len(GATE_TITLES)} 张待决'

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def clean(text):
    return ' '.join((text or '').split())


def attributes(node):
    return dict(a.split(':', 1) for a in node.getAttributes() if ':' in a)


def reduced(doc):
    """The page's named and interactive nodes in document order: (record, node)."""
    out = []

    def visit(node):
        role = ROLES.get(node.getRoleName())
        if node.getRoleName() == 'landmark':
            role = attributes(node).get('xml-roles')
            role = role if role in LANDMARKS else None
        if role:
            states = node.getState()
            out.append(({
                'role': role,
                'name': '' if role in UNNAMED else clean(node.name),
                'description': clean(node.description),
                'disabled': not states.contains(pyatspi.STATE_ENABLED),
                'checked': states.contains(pyatspi.STATE_CHECKED),
                'pressed': states.contains(pyatspi.STATE_PRESSED),
                'expanded': states.contains(pyatspi.STATE_EXPANDED),
            }, node))
        for child in node:
            if child is not None:
                visit(child)

    visit(doc)
    return out


def wait_for(what, test, timeout=60, seen=lambda: ''):
    """Polls `test` (which returns a value or None) until it holds; fails
    after `timeout` s, saying what `seen()` last saw."""
    end = time.time() + timeout
    last = None
    while True:
        try:
            value = test()
        except Exception as error:  # a node that went away under the walk: look again
            value, last = None, error
        if value is not None:
            return value
        if time.time() > end:
            raise SystemExit(f'FAIL: gave up waiting for {what}; last error: {last}; last seen: {seen()}')
        time.sleep(0.2)


def page_tree(app_name='brindlecrew'):
    """The reduced tree of the shell's web page, its document found afresh
    each time: a document seen before may be gone (once, the walk kept
    meeting "The application no longer exists" on a document found early)."""
    documents = []
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == app_name:
            stack = [app]
            while stack:
                node = stack.pop()
                if node.getRoleName() == 'document web':
                    documents.append(node)
                else:
                    stack.extend(child for child in node if child is not None)
    for doc in documents:
        try:
            tree = reduced(doc)
        except Exception:  # a document that went away: the next one
            continue
        if tree:
            return tree
    raise LookupError(f"no drawn web page on the accessibility bus ({len(documents)} documents)")


def find(tree, role, name):
    return next(((r, n) for r, n in tree if r['role'] == role and r['name'] == name), (None, None))


def records(tree):
    return [r for r, _ in tree]


def press(role, name):
    """Runs the first action of the node with that role and name, found afresh
    (a redraw may have replaced the node seen before)."""
    wait_for(f'{role} "{name}" to take its action',
             lambda: True if find(page_tree(), role, name)[1].queryAction().doAction(0) else None, 10)


def settled_view(view, ready):
    """The view's tree once `ready(records)` holds."""
    last = []

    def drawn():
        tree = page_tree()
        last[:] = records(tree)
        return tree if ready(last) else None

    return wait_for(f'the {view} to be drawn', drawn, seen=lambda: json.dumps(last, ensure_ascii=False))


def check_key_view(tree):
    recs = records(tree)
    field, _ = find(tree, 'textbox', 'key（以 tv- 开头，输入后遮蔽显示）')
    check(field and field['disabled'] and field['description'] == f'{LEDE_LOCKED} {KEY_HELP}',
          f'key field: locked and described by the lede, got {field}')
    submit, _ = find(tree, 'button', '保存并校验')
    check(submit and submit['disabled'] and submit['description'] == LEDE_LOCKED,
          f'"保存并校验": locked and described by the lede, got {submit}')
    boxes = [r for r in recs if r['role'] == 'checkbox']
    check(len(boxes) == 4 and all(b['disabled'] and b['description'] == HP_GATE for b in boxes),
          f'host choices: locked and described by the sign-in line, got {boxes}')
    # Locked, each still tells whether its host is chosen (the detected ones that can take the plugin).
    chosen = [(b['name'], b['checked']) for b in boxes]
    check(chosen == [('选择 Claude Code', True), ('选择 Codex', True), ('选择 quill-agent', False), ('选择 loom-cli', True)],
          f'host choices: chosen ones told as checked while locked, got {chosen}')
    install = next((r for r in recs if r['name'].startswith('安装到所选宿主')), None)
    check(install and install['disabled'] and install['description'] == HP_GATE,
          f'install button: described by the sign-in line, got {install}')
    pair, _ = find(tree, 'button', '兑换并配对')
    check(pair and pair['disabled'] and pair['description'] == PAIR_GATE,
          f'"兑换并配对": described by the pairing line, got {pair}')
    live = [r['name'] for r in recs if r['role'] == 'status']
    check(live == ['开始之前 · 三步', 'Tolvane key', HP_HEADING, HP_HEADING, '③ 把这台电脑接到你的云端记忆'],
          f'key view live regions named: {live}')


def check_status_view(tree):
    check(find(tree, 'status', '模型对话')[0] is not None, 'chat reply: a live region named 模型对话')
    prompt, _ = find(tree, 'button', '当前 exact prompt')
    if not check(prompt is not None, f'prompt block: a button, got {[r for r in records(tree) if "prompt" in r["name"]]}'):
        return
    check(not prompt['expanded'], 'prompt block: closed at first')
    # Opened and closed again through its own action, as a screen reader does.
    for want in (True, False):
        press('button', '当前 exact prompt')
        state = wait_for(f'the prompt block to be {"open" if want else "closed"}', lambda: (
            lambda r: r if r and r['expanded'] == want else None)(find(page_tree(), 'button', '当前 exact prompt')[0]), 10)
        check(state['expanded'] == want, f'prompt block expanded={want}')


def drawer(recs):
    return recs[next(i for i, r in enumerate(recs) if r['role'] == 'dialog'):]


def check_drawer(tree):
    recs = drawer(records(tree))
    check(recs[0]['name'] == '人工门', f'drawer: a dialog named 人工门, got {recs[0]}')
    titles = [r['name'] for r in recs if r['role'] == 'heading' and r['name'] != '人工门']
    check(titles == GATE_TITLES, f'gate titles: {titles}')
    for label in ('批准', '需要修改', '驳回'):
        described = [r['description'] for r in recs if r['role'] == 'button' and r['name'] == label]
        check(described == GATE_TITLES, f'"{label}" buttons described by their gates: {described}')
    live = [r['name'] for r in recs if r['role'] == 'status']
    check(live == GATE_TITLES, f'why lines named by their gates: {live}')


def compare(view, webkit, chromium):
    """The nodes of one view that only one engine's tree holds, as (engine, record, reason or None)."""
    key = lambda r: json.dumps(r, ensure_ascii=False, sort_keys=True)
    left, right = [key(r) for r in chromium], [key(r) for r in webkit]
    found = []
    for op, a1, a2, b1, b2 in difflib.SequenceMatcher(None, left, right, autojunk=False).get_opcodes():
        if op != 'equal':
            found += [('Chromium', r) for r in chromium[a1:a2]] + [('WebKitGTK', r) for r in webkit[b1:b2]]
    return [(engine, r, next((why for side, test, why in KNOWN if side == engine and test(r)), None))
            for engine, r in found]


def main():
    shell, data, chromium_json, out = sys.argv[1:5]
    env = dict(os.environ, XDG_DATA_HOME=f'{data}/data', XDG_CACHE_HOME=f'{data}/cache')
    env.pop('NO_AT_BRIDGE', None)
    proc = subprocess.Popen([shell], env=env, stdout=subprocess.DEVNULL, stderr=open(f'{out}/shell-stderr.log', 'w'))
    trees = {}
    try:
        # Key view: hosts listed, sign-in and pairing drawn, and the gates'
        # count in the navigation (its own call, which may come last).
        tree = settled_view('key view', lambda recs: sum(r['role'] == 'checkbox' for r in recs) == 4
                            and any(r['name'] == '兑换并配对' and r['disabled'] for r in recs)
                            and any(r['role'] == 'link' and r['name'] == GATES_LINK for r in recs))
        trees['key'] = records(tree)
        check_key_view(tree)

        press('link', '项目进度')
        # The stage cards and the mainline card are drawn together.
        tree = settled_view('status view', lambda recs: any(r['name'] == '去人工门处理' for r in recs))
        trees['status'] = records(tree)
        check_status_view(tree)

        press('link', GATES_LINK)
        tree = settled_view('drawer', lambda recs: any(r['role'] == 'dialog' for r in recs)
                            and sum(r['name'] == '批准' for r in recs) == 3)
        trees['gates'] = records(tree)
        check_drawer(tree)
    finally:
        proc.kill()
        proc.wait()

    with open(f'{out}/a11y-tree-webkitgtk.json', 'w') as f:
        json.dump(trees, f, ensure_ascii=False, indent=1)
    with open(chromium_json) as f:
        chromium = json.load(f)
    report = []
    for view in ('key', 'status', 'gates'):
        for engine, record, why in compare(view, trees[view], chromium[view]):
            line = f'{view}: only {engine} has {json.dumps(record, ensure_ascii=False)}'
            report.append(f'{line}\n    because {why}' if why else f'{line}\n    UNEXPLAINED')
            check(why is not None, f'differs from Chromium: {line}')
    with open(f'{out}/a11y-tree-differences.txt', 'w') as f:
        f.write(''.join(f'{line}\n' for line in report))

    for f in failures:
        print(f'FAIL: {f}')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
