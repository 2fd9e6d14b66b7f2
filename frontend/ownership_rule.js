'use strict';
// The ESLint rule that keeps each pane file's state its own (eslint.config.js gives it, per
// file, the top-level names that file may not write and who may). A name is written by:
//   - an assignment or update of it (`x = …`, `x += …`, `x++`), or of a member reached through
//     it (`x.a = …`, `x[k].b++`), or a `delete` of such a member;
//   - a call of a mutating method on it or on a member reached through it (`x.push(…)`,
//     `x.a.classList.add(…)`): the methods below, of Array, Map, Set and the DOM.
// A member is reached through a name by member access alone: `x.slice().sort()` writes a copy.
// An element a file looked up (`const x = $('id')`) is that file's state like any other. A
// name declared inside a function or block is its own and is not checked.

const MUTATING_METHODS = new Set([
  // Array
  'copyWithin', 'fill', 'pop', 'push', 'reverse', 'shift', 'sort', 'splice', 'unshift',
  // Map, Set, WeakMap, WeakSet
  'add', 'clear', 'delete', 'set',
  // an element, its children, attributes, classes, listeners and focus
  'after', 'append', 'appendChild', 'before', 'insertAdjacentElement', 'insertAdjacentHTML', 'insertAdjacentText',
  'insertBefore', 'prepend', 'remove', 'removeChild', 'replaceChild', 'replaceChildren', 'replaceWith',
  'removeAttribute', 'setAttribute', 'toggleAttribute', 'toggle', 'setProperty', 'removeProperty',
  'addEventListener', 'removeEventListener', 'blur', 'click', 'focus', 'scrollBy', 'scrollIntoView', 'scrollTo', 'select',
]);

// The name a target is reached through (`x` of `x.a[k].b`), or null.
function rootName(node) {
  let at = node;
  while (at.type === 'MemberExpression' || at.type === 'ChainExpression') at = at.type === 'ChainExpression' ? at.expression : at.object;
  return at.type === 'Identifier' ? at : null;
}

// The identifiers and members an assignment's left side writes, destructuring included.
function* targetsOf(pattern) {
  switch (pattern.type) {
    case 'Identifier':
    case 'MemberExpression':
      yield pattern;
      break;
    case 'ArrayPattern':
      for (const element of pattern.elements) if (element) yield* targetsOf(element);
      break;
    case 'ObjectPattern':
      for (const property of pattern.properties) yield* targetsOf(property.type === 'RestElement' ? property : property.value);
      break;
    case 'AssignmentPattern':
      yield* targetsOf(pattern.left);
      break;
    case 'RestElement':
      yield* targetsOf(pattern.argument);
      break;
    default:
      break;
  }
}

module.exports = {
  meta: {
    type: 'problem',
    docs: { description: 'a top-level name is written only by the files its declaration names' },
    schema: [{ type: 'object', properties: { guarded: { type: 'object', additionalProperties: { type: 'string' } } } }],
    messages: { foreign: '{{name}} is written only by {{writers}}: {{what}}' },
  },
  create(context) {
    const guarded = (context.options[0] && context.options[0].guarded) || {};
    const sourceCode = context.sourceCode;

    // Whether the identifier is the top-level name rather than a function's own of that name.
    function topLevel(identifier) {
      for (let scope = sourceCode.getScope(identifier); scope; scope = scope.upper) {
        if (scope.type === 'global') return true;
        if (scope.set.has(identifier.name)) return false;
      }
      return true;
    }

    // Reports `node` when `target` is reached through a guarded name; `what` says how it is written.
    function check(target, node, what) {
      const identifier = rootName(target);
      if (!identifier || !Object.hasOwn(guarded, identifier.name) || !topLevel(identifier)) return;
      context.report({ node, messageId: 'foreign', data: { name: identifier.name, writers: guarded[identifier.name], what } });
    }
    const written = (target, how) => check(target, target, sourceCode.getText(target) + ' ' + how);

    return {
      AssignmentExpression(node) {
        for (const target of targetsOf(node.left)) written(target, 'assigned');
      },
      UpdateExpression(node) {
        written(node.argument, 'updated');
      },
      'ForInStatement, ForOfStatement'(node) {
        if (node.left.type !== 'VariableDeclaration') for (const target of targetsOf(node.left)) written(target, 'assigned');
      },
      UnaryExpression(node) {
        if (node.operator === 'delete' && node.argument.type === 'MemberExpression') written(node.argument, 'deleted');
      },
      CallExpression(node) {
        const callee = node.callee;
        if (callee.type !== 'MemberExpression') return;
        const method = callee.computed ? callee.property.type === 'Literal' && callee.property.value : callee.property.name;
        if (MUTATING_METHODS.has(method)) check(callee.object, node, sourceCode.getText(callee) + '() called');
      },
    };
  },
};
