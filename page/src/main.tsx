import { render } from 'preact';
import { App } from './components/App';
import { startHeldViews } from './subscriptions';
import './styles.css';

const store = startHeldViews();
const root = document.getElementById('app');
if (root) render(<App store={store} />, root);
